// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommands that create, change and delete accounts.
#include <grp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_helpers.hpp"
#include "commands.hpp"
#include "libpasswd.h"

namespace passwdctl {

namespace {

[[noreturn]] void no_account(const std::string& user) {
  fail(PASSWD_E_NO_USER, "no account named " + quoted(user));
}

// A library call on the account `user` failed: no account of the name says so in those words,
// any other reason as library_failed() tells it.
[[noreturn]] void account_failed(const Invocation& inv, const std::string& user,
                                 const std::string& what) {
  if (passwd_last_error() == PASSWD_E_NO_USER) no_account(user);
  library_failed(inv, what);
}

// True when the library's lookup finds an account named `user`, for the commands whose call
// does not ask for one itself; other failures of the lookup end the command with their reason.
bool account_exists(const std::string& user) {
  struct passwd* const pw = passwd_user_lookup(user.c_str());
  if (pw != nullptr) {
    passwd_user_free(pw);
    return true;
  }
  const int reason = passwd_last_error();
  if (reason == PASSWD_E_NO_USER) return false;
  fail(reason, "the account " + quoted(user) + " could not be read: " + passwd_strerror(reason));
}

void require_group(const std::string& group) {
  errno = 0;
  if (getgrnam(group.c_str()) == nullptr) fail(PASSWD_E_NO_GROUP, "no group named " + quoted(group));
}

// Refuses a password (or hash) the history of `user` holds, as the history check answered with
// `result`: -1 for a repeat, 0 for a new one; a check that could not read the history refuses
// it too, with its reason.
void refuse_repeated(const std::string& user, int result, const std::string& refusal) {
  const int reason = passwd_last_error();
  if (result == -1 && reason == PASSWD_E_REPEATED) fail(reason, refusal);
  if (reason != PASSWD_E_NONE) {
    fail(reason, "the history of " + quoted(user) + " could not be checked: " +
                     passwd_strerror(reason));
  }
}

}  // namespace

// ---- add-user -------------------------------------------------------------------------------

const char kAddUserHelp[] =
    "usage: passwdctl add-user [options] USER\n"
    "\n"
    "Creates the operator account USER: primary group \"nogroup\", an empty GECOS field, the\n"
    "login shell, the password, membership in \"admin\" and in each --group, a first entry in\n"
    "the password history and, for a --priv above 0, a privilege level. A creation that fails\n"
    "is rolled back. When USER exists already it is updated instead: its shell becomes --shell\n"
    "(or /usr/bin/clish without it), with --home its home becomes /mnt/config/home/USER (made\n"
    "from the skeleton unless it is there), and it gets the password, the groups, a history\n"
    "entry and, for a --priv above 0, one more privilege line. A failed update leaves the\n"
    "account in place.\n"
    "\n"
    "  --shell PATH       login shell (default /usr/bin/clish)\n"
    "  --home             make the home directory /mnt/config/home/USER from the skeleton\n"
    "  --priv N           privilege level, 0 to 2147483647; 0 (the default) records none\n"
    "  --history N        history depth: the most passwords remembered (default 5; 0: none)\n"
    "  --group GROUP      join GROUP as well; may be given several times\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --hash-stdin       read a ready password field from standard input instead\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal, twice,\n"
    "without echo; it is hashed with SHA-512-crypt and a fresh salt. --hash-stdin takes a\n"
    "complete MD5-crypt (\"$1$...\") or SHA-512-crypt (\"$6$...\") hash, such a hash locked\n"
    "(\"!\" in front), or a marker no password opens: \"!\" or \"!!\" (locked, no password),\n"
    "\"*\" or \"!*\" (disabled). A marker is not recorded in the history.\n";

int add_user(Invocation& inv) {
  Options opts(inv, ":",
               {{"shell", required_argument, nullptr, kOptShell},
                {"home", no_argument, nullptr, kOptHome},
                {"priv", required_argument, nullptr, kOptPriv},
                {"history", required_argument, nullptr, kOptHistory},
                {"group", required_argument, nullptr, kOptGroup},
                kPasswordStdin, kHashStdin},
               kAddUserHelp);
  std::string shell;
  bool home = false;
  int priv = 0;
  int history = kDefaultHistoryDepth;
  std::vector<std::string> groups;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    switch (c) {
      case kOptShell: shell = opts.argument(); check_shell(shell); break;
      case kOptHome: home = true; break;
      case kOptPriv: priv = parse_int(opts.argument(), "--priv", 0, INT_MAX); break;
      case kOptHistory: history = parse_int(opts.argument(), "--history", 0, INT_MAX); break;
      case kOptGroup: groups.emplace_back(opts.argument()); break;
    }
  }
  const std::string user = opts.operands({"USER"})[0];

  begin(inv);
  require_group("nogroup");
  require_group("admin");
  for (const auto& group : groups) require_group(group);
  const bool existed = account_exists(user);

  Hash hash;
  hash.from_input(secret, "New password for " + shown(user));
  if (hash.is_marker()) history = 0;

  int result;
  if (groups.empty()) {
    result = passwd_add_user(user.c_str(), hash.c_str(), shell.c_str(), history, home ? 1 : 0, priv);
  } else {
    std::vector<const char*> names;
    for (const auto& group : groups) names.push_back(group.c_str());
    result = passwd_add_user_with_groups(user.c_str(), hash.c_str(), shell.c_str(), history,
                                         home ? 1 : 0, priv, names.data(),
                                         static_cast<unsigned int>(names.size()));
  }
  if (result != 0) library_failed(inv, "account " + quoted(user) + " could not be created");
  std::printf("%s account %s\n", existed ? "updated" : "created", shown(user).c_str());
  return kExitOk;
}

// ---- delete-user ----------------------------------------------------------------------------

const char kDeleteUserHelp[] =
    "usage: passwdctl delete-user USER\n"
    "\n"
    "Deletes the account USER with its privilege level, its group memberships and its home\n"
    "directory. Its password history is kept.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int delete_user(Invocation& inv) {
  const std::string user = user_operand(inv, kDeleteUserHelp);
  begin(inv);
  if (passwd_delete_user(user.c_str()) != 0) {
    account_failed(inv, user, "account " + quoted(user) + " could not be deleted");
  }
  std::printf("deleted account %s\n", shown(user).c_str());
  return kExitOk;
}

// ---- set-password ---------------------------------------------------------------------------

const char kSetPasswordHelp[] =
    "usage: passwdctl set-password [options] USER\n"
    "\n"
    "Gives USER a new password and records it in the password history. A password that the\n"
    "history holds already is refused.\n"
    "\n"
    "  --history N         history depth: the most passwords remembered (default 5; 0: none)\n"
    "  --no-history-check  set the password even when the history holds it\n"
    "  --password-stdin    read the password from the first line of standard input\n"
    "  --hash-stdin        read a ready password field from standard input instead\n"
    "  -v, --verbose       show the library's event messages and system-log lines\n"
    "  -h, --help          show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal, twice,\n"
    "without echo; it is hashed with SHA-512-crypt and a fresh salt. --hash-stdin takes a\n"
    "complete MD5-crypt (\"$1$...\") or SHA-512-crypt (\"$6$...\") hash, which is checked\n"
    "against the history as it is, such a hash locked (\"!\" in front), or a marker no\n"
    "password opens: \"!\" or \"!!\" (locked, no password), \"*\" or \"!*\" (disabled). A\n"
    "marker is neither checked against nor recorded in the history.\n";

int set_password(Invocation& inv) {
  Options opts(inv, ":",
               {{"history", required_argument, nullptr, kOptHistory},
                {"no-history-check", no_argument, nullptr, kOptNoHistoryCheck},
                kPasswordStdin, kHashStdin},
               kSetPasswordHelp);
  int history = kDefaultHistoryDepth;
  bool check = true;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptHistory) history = parse_int(opts.argument(), "--history", 0, INT_MAX);
    if (c == kOptNoHistoryCheck) check = false;
  }
  const std::string user = opts.operands({"USER"})[0];
  begin(inv);

  Hash hash;
  if (secret.hash_stdin) {
    hash.stored_from_stdin();
    if (hash.is_marker()) {
      check = false;
      history = 0;
    }
    if (check) {
      refuse_repeated(user, passwd_check_old_pass(user.c_str(), hash.c_str(), 1),
                      "the history of " + quoted(user) +
                          " holds this hash already; choose another password");
    }
  } else {
    Secret password;
    read_password(password, secret.source(), "New password for " + shown(user), true);
    if (check) {
      refuse_repeated(user, passwd_check_old_pass(user.c_str(), password.c_str(), 0),
                      "the password was used before by " + quoted(user) + "; choose another");
    }
    hash.from_password(password);
  }
  if (passwd_set_user_password(user.c_str(), hash.c_str(), history) != 0) {
    // The password is stored before it is recorded: a history that cannot be written leaves
    // it set.
    if (passwd_last_error() == PASSWD_E_HISTORY_FILE) {
      library_failed(inv, "the password of " + quoted(user) +
                              " was set, but not recorded in the history");
    }
    account_failed(inv, user, "the password of " + quoted(user) + " could not be set");
  }
  std::printf("password of %s changed\n", shown(user).c_str());
  return kExitOk;
}

// ---- lock, unlock ---------------------------------------------------------------------------

const char kLockHelp[] =
    "usage: passwdctl lock USER\n"
    "\n"
    "Locks the account USER: its password stays stored but no longer lets anyone in. The lock\n"
    "puts \"!!\" in front of the stored hash. shadow-utils' passwd -u removes only one '!' per\n"
    "call: after this lock it says \"password changed\" and the account stays locked\n"
    "(passwd -S shows L). Unlock it with passwdctl unlock.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

// A const at namespace scope is normally private to its file. The extern declaration in
// commands.hpp gives this text external linkage, so the table in commands.cpp can refer to it;
// keep that include and the declaration in step with the name.
const char kUnlockHelp[] =
    "usage: passwdctl unlock USER\n"
    "\n"
    "Unlocks the account USER: every leading '!' of the stored hash goes, so this also undoes\n"
    "shadow-utils' passwd -l. An account that has no password stays locked.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

int lock_or_unlock(Invocation& inv, bool lock) {
  const std::string user = user_operand(inv, lock ? kLockHelp : kUnlockHelp);
  begin(inv);
  const int result = lock ? passwd_user_lock(user.c_str()) : passwd_user_unlock(user.c_str());
  if (result != 0) {
    account_failed(inv, user,
                   "account " + quoted(user) + " could not be " + (lock ? "locked" : "unlocked"));
  }
  std::printf("%s account %s\n", lock ? "locked" : "unlocked", shown(user).c_str());
  return kExitOk;
}

}  // namespace

int lock(Invocation& inv) { return lock_or_unlock(inv, true); }
int unlock(Invocation& inv) { return lock_or_unlock(inv, false); }

// ---- add-to-group ---------------------------------------------------------------------------

const char kAddToGroupHelp[] =
    "usage: passwdctl add-to-group USER GROUP\n"
    "\n"
    "Adds USER to the member list of the existing group GROUP.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int add_to_group(Invocation& inv) {
  Options opts(inv, ":", {}, kAddToGroupHelp);
  while (opts.next() != -1) {
  }
  const auto operands = opts.operands({"USER", "GROUP"});
  begin(inv);
  // The library adds any name it accepts as a member; passwdctl adds accounts, as the library's
  // lookup finds them.
  if (!account_exists(operands[0])) no_account(operands[0]);
  require_group(operands[1]);
  if (passwd_add_user_to_group(operands[0].c_str(), operands[1].c_str()) != 0) {
    library_failed(inv, quoted(operands[0]) + " could not be added to group " + quoted(operands[1]));
  }
  std::printf("added %s to group %s\n", shown(operands[0]).c_str(), shown(operands[1]).c_str());
  return kExitOk;
}

// ---- aging ----------------------------------------------------------------------------------

const char kAgingHelp[] =
    "usage: passwdctl aging [--last-change DAYS|today] [--lifetime DAYS] USER\n"
    "\n"
    "Sets the password aging of USER: the day of the last password change (days since\n"
    "1970-01-01, or \"today\") and the most days a password stays valid. Either or both; the\n"
    "other field stays as it is. Values from 0 up are written as given and -1 empties the\n"
    "field; the library refuses values below -1 (exit 3), which would make the C library\n"
    "read the shadow line as no entry at all.\n"
    "\n"
    "  --last-change DAYS  day of the last change, -1 to 2147483647, or today\n"
    "  --lifetime DAYS     maximum password lifetime, -1 to 2147483647\n"
    "  -v, --verbose       show the library's event messages and system-log lines\n"
    "  -h, --help          show this help\n";

int aging(Invocation& inv) {
  Options opts(inv, ":",
               {{"last-change", required_argument, nullptr, kOptLastChange},
                {"lifetime", required_argument, nullptr, kOptLifetime}},
               kAgingHelp);
  // The most negative int is the library's "leave unchanged", so it is no value of its own.
  int last_change = PASSWD_AGING_UNCHANGED;
  int lifetime = PASSWD_AGING_UNCHANGED;
  for (int c; (c = opts.next()) != -1;) {
    if (c == kOptLastChange) {
      last_change = std::strcmp(opts.argument(), "today") == 0
                        ? static_cast<int>(std::time(nullptr) / kSecondsPerDay)
                        : parse_int(opts.argument(), "--last-change", INT_MIN + 1L, INT_MAX);
    }
    if (c == kOptLifetime) lifetime = parse_int(opts.argument(), "--lifetime", INT_MIN + 1L, INT_MAX);
  }
  const std::string user = opts.operands({"USER"})[0];
  if (last_change == PASSWD_AGING_UNCHANGED && lifetime == PASSWD_AGING_UNCHANGED) {
    bad_input("give --last-change, --lifetime or both");
  }
  begin(inv);
  int result;
  if (lifetime == PASSWD_AGING_UNCHANGED) {
    result = passwd_set_last_change_password(user.c_str(), last_change);
  } else if (last_change == PASSWD_AGING_UNCHANGED) {
    result = passwd_set_lifetime_password(user.c_str(), lifetime);
  } else {
    result = passwd_set_last_change_lifetime_password(user.c_str(), last_change, lifetime);
  }
  if (result != 0) {
    account_failed(inv, user, "the password aging of " + quoted(user) + " could not be set");
  }
  std::printf("password aging of %s set:", shown(user).c_str());
  if (last_change != PASSWD_AGING_UNCHANGED) std::printf(" last change day %d", last_change);
  if (lifetime != PASSWD_AGING_UNCHANGED) std::printf(" lifetime %d days", lifetime);
  std::printf("\n");
  return kExitOk;
}

// ---- priv -----------------------------------------------------------------------------------

const char kPrivHelp[] =
    "usage: passwdctl priv USER LEVEL\n"
    "       passwdctl priv --remove USER\n"
    "\n"
    "Sets every privilege line of the account USER in /etc/users_priv_lvl to LEVEL, or removes\n"
    "them. An account gets its first line when it is created with --priv; an account without\n"
    "a line keeps none. --remove also takes the lines of a name whose account is gone.\n"
    "\n"
    "  --remove           remove the privilege lines of USER\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int priv(Invocation& inv) {
  Options opts(inv, ":", {{"remove", no_argument, nullptr, kOptRemove}}, kPrivHelp);
  bool remove = false;
  for (int c; (c = opts.next()) != -1;) remove = remove || c == kOptRemove;
  std::string user;
  int level = -1;
  if (remove) {
    user = opts.operands({"USER"})[0];
  } else {
    const auto operands = opts.operands({"USER", "LEVEL"});
    user = operands[0];
    level = parse_int(operands[1].c_str(), "LEVEL", 0, INT_MAX);
  }
  begin(inv);
  // A level is for an account, as the library's lookup finds one; lines left by one that is
  // gone may still be removed.
  if (!remove && !account_exists(user)) no_account(user);
  // Read before the change, which is the library's to refuse: a file it cannot read or that it
  // finds malformed it refuses as well.
  std::string problem;
  const auto before = privilege_levels(user, problem);
  if (passwd_change_user_priv_lvl(user.c_str(), level) != 0) {
    library_failed(inv, "the privilege level of " + quoted(user) + " could not be changed");
  }
  if (before && before->empty()) {
    std::printf("%s has no privilege line; nothing changed\n", shown(user).c_str());
  } else if (remove) {
    std::printf("privilege level of %s removed\n", shown(user).c_str());
  } else {
    std::printf("privilege level of %s set to %d\n", shown(user).c_str(), level);
  }
  return kExitOk;
}

}  // namespace passwdctl
