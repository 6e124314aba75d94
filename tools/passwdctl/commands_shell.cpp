// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommand that runs a shell or a command inside the sandbox.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"

namespace passwdctl {

// ---- shell ----------------------------------------------------------------------------------

const char kShellHelp[] =
    "usage: passwdctl --sandbox DIR shell [COMMAND [ARG...]]\n"
    "\n"
    "Runs COMMAND, or an interactive shell ($SHELL, else /bin/sh), inside the sandbox: its /etc\n"
    "and /mnt are the sandbox's, so the files the library changed can be looked at there.\n"
    "\n"
    "  -h, --help         show this help\n";

int shell(Invocation& inv) {
  Options opts(inv, "+:", {}, kShellHelp);
  while (opts.next() != -1) {
  }
  if (inv.sandbox.empty()) bad_input("runs only inside --sandbox DIR");
  std::vector<std::string> command = opts.rest();
  begin(inv);
  if (command.empty()) {
    const char* login = std::getenv("SHELL");
    command.emplace_back(login != nullptr && login[0] != '\0' ? login : "/bin/sh");
    std::fprintf(stderr, "%s: a shell inside the sandbox %s; exit it to leave\n", kProgram,
                 inv.sandbox.c_str());
  }
  setenv("PASSWDCTL_SANDBOX", inv.sandbox.c_str(), 1);
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execvp(argv[0], argv.data());
  // As a shell says it: 127 for a command that is not there, 126 for one that cannot run.
  const int error = errno;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: shell: cannot run %s: %s\n", kProgram, quoted(command[0]).c_str(),
               std::strerror(error));
  std::exit(error == ENOENT ? 127 : 126);
}

}  // namespace passwdctl
