// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The attacker of the swapped-link races: a process of another user that exchanges two names
// with renameat2(RENAME_EXCHANGE) in a loop, as fast as it can, until it is stopped.

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace test_support {

class Swapper {
 public:
  // Forks the process, which becomes `uid` and `gid` (all three ids each) before its first
  // exchange of `a` and `b`; started() says whether the fork worked.
  Swapper(uid_t uid, gid_t gid, std::string a, std::string b)
      : a_(std::move(a)), b_(std::move(b)) {
    pid_ = fork();
    if (pid_ != 0) return;
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) _exit(2);
    for (;;) (void)renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  // A test that ends early leaves no process behind.
  ~Swapper() { (void)stop(); }

  [[nodiscard]] bool started() const { return pid_ > 0; }

  // Kills and reaps the process; true when it was still swapping, false when it had given up
  // (it could not become its user) or never started.
  [[nodiscard]] bool stop() {
    if (pid_ <= 0) return false;
    (void)kill(pid_, SIGKILL);
    int status = 0;
    const bool reaped = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return reaped && WIFSIGNALED(status);
  }

 private:
  std::string a_;
  std::string b_;
  pid_t pid_ = -1;
};

}  // namespace test_support
