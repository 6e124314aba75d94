// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <sys/types.h>

// A child process whose real, effective and saved user id is `uid`, which waits until it is
// killed: a process an account still has. pid() is -1 when it could not be started.
class ProcessAs {
 public:
  explicit ProcessAs(uid_t uid);
  ProcessAs(const ProcessAs&) = delete;
  ProcessAs& operator=(const ProcessAs&) = delete;
  ~ProcessAs() { end(); }

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Kills the child and collects it.
  void end();

 private:
  pid_t pid_ = -1;
};
