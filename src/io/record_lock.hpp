// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A classic POSIX write lock (fcntl F_SETLK) on a whole file, through a descriptor of the
// object's own. Classic locks belong to the process: they never conflict with another lock of
// the same process, and closing any descriptor of the file in the process drops them all. That
// is what lets the library hold the lock of /etc/.pwd.lock, which shadow-utils and pam_unix take
// (through glibc's lckpwdf) before they change the account files, while libuser, called under
// it, takes glibc's own lock in the same process; libuser's unlock closes glibc's descriptor and
// with it drops this lock too, so a holder takes it again before each further step.
//
// The wait is bounded and polls: no signal handler is set and no alarm is touched, so that a
// host's own timers and handlers stay as they are.

#include "io/fd_util.hpp"

namespace libpasswd {

class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  // Opens `path` (created with mode 0600 when missing, never through a symbolic link) once, and
  // takes the write lock, or takes it again after it was dropped, waiting at most
  // `timeout_ms`. False with errno set: the open's error, or EAGAIN when another process held
  // the lock throughout.
  [[nodiscard]] bool take(const char* path, int timeout_ms) noexcept;

 private:
  // Closed by the destructor, which drops every classic lock the process holds on the file.
  UniqueFd fd_;
};

}  // namespace libpasswd
