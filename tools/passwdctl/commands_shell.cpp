// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommand that runs a shell or a command inside the sandbox.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.hpp"
#include "failure.hpp"
#include "libpasswd.h"
#include "options.hpp"
#include "text.hpp"

namespace passwdctl {
namespace {

// Marks every descriptor above standard error close-on-exec, so that the command gets none of
// this process's: not the sandbox's lock, not one a library left open without the flag, not one
// passwdctl was started with. close_range() where the kernel has it; the list in /proc
// otherwise (an emulator may lack the call).
void keep_descriptors_from_command() noexcept {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* const folder = opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = dirfd(folder);
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) (void)fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(folder);
}

}  // namespace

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
                 shown(inv.sandbox).c_str());
  }
  setenv("PASSWDCTL_SANDBOX", inv.sandbox.c_str(), 1);
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // What passwdctl wrote must be out before the command writes: output that cannot be written
  // ends the run here, as it would at passwdctl's own end.
  if (std::fflush(nullptr) != 0) {
    fail(PASSWD_E_STORAGE, std::string("cannot write standard output: ") + std::strerror(errno));
  }
  keep_descriptors_from_command();
  execvp(argv[0], argv.data());
  // As a shell says it: 127 for a command that is not there, 126 for one that cannot run. The
  // streams were flushed before and nothing was written since: the line goes straight out.
  const int error = errno;
  std::fprintf(stderr, "%s: shell: cannot run %s: %s\n", kProgram, quoted(command[0]).c_str(),
               std::strerror(error));
  std::exit(error == ENOENT ? 127 : 126);
}

}  // namespace passwdctl
