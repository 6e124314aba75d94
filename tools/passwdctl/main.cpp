// SPDX-License-Identifier: LGPL-2.1-or-later
// passwdctl: every operation of libpasswd as a subcommand, on the machine's account files or in
// a sandbox folder whose changes never reach them.
#include <getopt.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "commands.hpp"
#include "failure.hpp"
#include "frame/reason_table.hpp"
#include "invocation.hpp"
#include "json.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"
#include "text.hpp"

namespace passwdctl {
namespace {

// The project's version, given by the build.
constexpr char kVersion[] = "passwdctl " PASSWDCTL_VERSION "\n";

// The system log's name for this tool; in a sandbox its lines say so, since the machine's log
// receives them too.
constexpr char kIdent[] = "passwdctl";
constexpr char kSandboxIdent[] = "passwdctl-sandbox";

void print_help() {
  std::fputs(
      "usage: passwdctl [--sandbox DIR] [--verbose] COMMAND [options] [ARGUMENTS]\n"
      "\n"
      "Manages the local operator accounts through libpasswd.\n"
      "\n"
      "  -s, --sandbox DIR  run inside a private mount namespace: /etc is an overlay whose\n"
      "                     changes are kept in DIR, /mnt is DIR/mnt; the machine's own files\n"
      "                     stay as they are. DIR is prepared on first use. Needs root.\n"
      "  -v, --verbose      show the library's event messages and system-log lines on\n"
      "                     standard error\n"
      "  -h, --help         show this help; COMMAND --help shows a command's\n"
      "  -V, --version      show the version\n"
      "\n"
      "Commands:\n",
      stdout);
  for (const auto& command : commands()) std::printf("  %-14s %s\n", command.name, command.summary);
  std::fputs(
      "\n"
      "Passwords are typed at the terminal without echo, or read from standard input with\n"
      "--password-stdin; never from the command line. Exit status: 0 success, 1 a negative\n"
      "answer (verify, history check, check), 2 bad usage or input, 3 and up the reason of a\n"
      "failure, one status each (passwdctl(8) lists them). list, show, verify and history check\n"
      "take --json.\n",
      stdout);
}

// The result points into the table that commands() hands out, so the table has to outlive this
// call. Null means no such name; matching is exact, with no abbreviations.
const Command* find_command(const char* name) {
  for (const auto& command : commands()) {
    if (std::strcmp(command.name, name) == 0) return &command;
  }
  return nullptr;
}

// Only records the sandbox folder and verbosity in inv; begin() acts on them. Help and version
// return before any command runs, so they need no root.
int run(int argc, char** argv, Invocation& inv) {
  static const option kGlobal[] = {
      {"sandbox", required_argument, nullptr, 's'},
      {"verbose", no_argument, nullptr, 'v'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  // The leading '+' stops parsing at the first word that is no option, leaving options after
  // COMMAND to the command itself. The ':' makes a missing value come back as ':' rather than '?'.
  for (int c; (c = getopt_long(argc, argv, "+:s:vhV", kGlobal, nullptr)) != -1;) {
    switch (c) {
      case 's':
        inv.sandbox = optarg;
        // begin() takes an empty string as no sandbox at all, so letting one through would run the
        // command on the machine's own files.
        if (inv.sandbox.empty()) bad_input("--sandbox needs a folder");
        break;
      case 'v': inv.verbose = true; break;
      case 'h': print_help(); return kExitOk;
      case 'V': std::fputs(kVersion, stdout); return kExitOk;
      case ':': bad_input("option " + quoted(argv[optind - 1]) + " needs a value");
      default: bad_input("unknown option " + quoted(argv[optind - 1]) + " before the command");
    }
  }
  if (optind >= argc) bad_input("missing COMMAND; 'passwdctl --help' lists them");
  const char* name = argv[optind];
  if (std::strcmp(name, "help") == 0) {
    if (optind + 1 >= argc) {
      print_help();
      return kExitOk;
    }
    name = argv[optind + 1];
    const Command* command = find_command(name);
    if (command == nullptr) bad_input("unknown command " + quoted(name));
    std::fputs(command->help, stdout);
    return kExitOk;
  }
  const Command* command = find_command(name);
  if (command == nullptr) bad_input("unknown command " + quoted(name) + "; 'passwdctl --help' lists them");
  // Set only once the command is known: main() puts it in front of error messages, and leaves it
  // out while it is null.
  inv.command = command->name;
  // The command gets its own name as argv[0]. For "passwdctl -v NAME bob", argc is 4 and optind 2,
  // so it sees argc 2 with NAME and bob. optind still counts from the full argv here.
  inv.argc = argc - optind;
  inv.argv = argv + optind;
  return command->run(inv);
}

// What --json prints for a failure: the reason's name, code and text, and the message.
void print_json_failure(const Failure& failure) {
  JsonObject error;
  if (const libpasswd::ReasonEntry* entry = libpasswd::reason_entry(failure.reason)) {
    error.text("name", entry->name).number("code", failure.reason).text("text", entry->text);
  }
  error.text("message", failure.message);
  print_json(JsonObject().object("error", error));
}

}  // namespace

void begin(Invocation& inv) {
  if (!inv.sandbox.empty()) inv.sandbox = enter_sandbox(inv.sandbox);
  // openlog() keeps the pointer to the name, not a copy, which is why both names are static
  // constants.
  openlog(inv.sandbox.empty() ? kIdent : kSandboxIdent, LOG_PID | (inv.verbose ? LOG_PERROR : 0),
          LOG_AUTHPRIV);
}

}  // namespace passwdctl

int main(int argc, char** argv) {
  passwdctl::Invocation inv;
  int status;
  try {
    status = passwdctl::run(argc, argv, inv);
  } catch (const passwdctl::Failure& failure) {
    std::fflush(stdout);
    if (inv.command != nullptr) {
      std::fprintf(stderr, "%s: %s: %s\n", passwdctl::kProgram, inv.command, failure.message.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", passwdctl::kProgram, failure.message.c_str());
    }
    // A failure, not an answer and not bad usage: the reason for scripts.
    if (inv.json && failure.reason != PASSWD_E_NONE) passwdctl::print_json_failure(failure);
    status = failure.status;
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", passwdctl::kProgram);
    status = passwdctl::reason_status(PASSWD_E_NOMEM);
  }
  if (std::fflush(stdout) != 0 && status == passwdctl::kExitOk) {
    std::fprintf(stderr, "%s: cannot write standard output\n", passwdctl::kProgram);
    status = passwdctl::reason_status(PASSWD_E_STORAGE);
  }
  closelog();
  return status;
}
