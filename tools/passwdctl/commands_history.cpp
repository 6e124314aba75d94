// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommand of the password history: check, record, trim.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "command_helpers.hpp"
#include "commands.hpp"
#include "json.hpp"
#include "libpasswd.h"

namespace passwdctl {

// ---- history --------------------------------------------------------------------------------

const char kHistoryHelp[] =
    "usage: passwdctl history check [--password-stdin|--hash-stdin] [--json] USER\n"
    "       passwdctl history record [--depth N] [--password-stdin|--hash-stdin] USER\n"
    "       passwdctl history trim DEPTH\n"
    "\n"
    "The password history in /mnt/net_fs/mnt/config/etc/opasswd.\n"
    "  check   exits 0 when the password is not in the history of USER, 1 when it is; with\n"
    "          --json it prints one JSON object: {\"user\": USER, \"in_history\": true or\n"
    "          false}, or the reason of a failure (also when the history cannot be read)\n"
    "  record  records the password (hashed with SHA-512-crypt) or the ready hash as the newest\n"
    "          one of USER, keeping at most --depth N (default 5) hashes\n"
    "  trim    cuts the history of every account to its DEPTH newest hashes; 0 removes the\n"
    "          whole history\n"
    "\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --hash-stdin       read a ready crypt hash from standard input instead\n"
    "  --json             check: print the answer or the reason as one JSON object\n"
    "  --depth N          record: keep at most N hashes of USER (default 5)\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal without\n"
    "echo.\n";

int history(Invocation& inv) {
  if (inv.argc < 2) bad_input("missing check, record or trim");
  const std::string action = inv.argv[1];
  if (action == "--help" || action == "-h") {
    std::fputs(kHistoryHelp, stdout);
    return kExitOk;
  }
  if (action != "check" && action != "record" && action != "trim") {
    bad_input("unknown action " + quoted(action) + "; use check, record or trim");
  }
  // The action's own arguments, with the action in the place of the program name.
  Invocation sub = inv;
  sub.argc = inv.argc - 1;
  sub.argv = inv.argv + 1;
  std::vector<option> longopts;
  if (action == "check" || action == "record") longopts = {kPasswordStdin, kHashStdin};
  if (action == "check") longopts.push_back(kJson);
  if (action == "record") longopts.push_back({"depth", required_argument, nullptr, kOptDepth});
  Options opts(sub, ":", longopts, kHistoryHelp);
  SecretOptions secret;
  int depth = kDefaultHistoryDepth;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptDepth) depth = parse_int(opts.argument(), "--depth", 0, INT_MAX);
    if (c == kOptJson) inv.json = true;
  }
  inv.verbose = sub.verbose;

  if (action == "trim") {
    const int new_depth = parse_int(opts.operands({"DEPTH"})[0].c_str(), "DEPTH", 0, INT_MAX);
    begin(inv);
    const int result = passwd_clear_old_pass(new_depth);
    if (result != 0) library_failed(inv, "the history could not be trimmed");
    if (new_depth == 0) {
      std::printf("password history removed\n");
    } else {
      std::printf("password history trimmed to %d hashes per account\n", new_depth);
    }
    return kExitOk;
  }

  const std::string user = opts.operands({"USER"})[0];
  begin(inv);
  if (action == "check") {
    int result;
    if (secret.hash_stdin) {
      Hash hash;
      hash.from_stdin();
      result = passwd_check_old_pass(user.c_str(), hash.c_str(), 1);
    } else {
      Secret password;
      read_password(password, secret.source(), "Password to check for " + shown(user), false);
      result = passwd_check_old_pass(user.c_str(), password.c_str(), 0);
    }
    const int reason = passwd_last_error();
    // 0 with a reason: the history could not be read, so nothing was compared.
    if (reason != PASSWD_E_NONE && reason != PASSWD_E_REPEATED) {
      library_failed(inv, "the history of " + quoted(user) + " could not be checked");
    }
    const bool repeated = result == -1;
    if (inv.json) {
      print_json(JsonObject().text("user", user).boolean("in_history", repeated));
      return repeated ? kExitNo : kExitOk;
    }
    if (repeated) answer_no("the password was used before by " + quoted(user));
    std::printf("not in the history of %s\n", shown(user).c_str());
    return kExitOk;
  }

  // A ready hash goes into the history as given; only the shadow file asks for a whole one.
  Hash hash;
  if (secret.hash_stdin) {
    hash.from_stdin();
  } else {
    hash.from_input(secret, "Password to record for " + shown(user));
  }
  const int result = passwd_save_old_pass(user.c_str(), hash.c_str(), depth);
  if (result != 0) library_failed(inv, "the history of " + quoted(user) + " could not be recorded");
  std::printf("recorded in the history of %s\n", shown(user).c_str());
  return kExitOk;
}

}  // namespace passwdctl
