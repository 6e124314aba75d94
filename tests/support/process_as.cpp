// SPDX-License-Identifier: LGPL-2.1-or-later
#include "process_as.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

ProcessAs::ProcessAs(uid_t uid) {
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(uid, uid, uid) != 0) _exit(1);
    (void)write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  // Running as `uid` once the byte arrives; a child that could not become it sends none.
  if (child > 0 && read(ready[0], &byte, 1) == 1) {
    pid_ = child;
  } else if (child > 0) {
    (void)waitpid(child, nullptr, 0);
  }
  close(ready[0]);
}

void ProcessAs::end() {
  if (pid_ <= 0) return;
  (void)kill(pid_, SIGKILL);
  (void)waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
