// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The lock that glibc's lckpwdf takes (a classic fcntl write lock on /etc/.pwd.lock), seen and
// held from other processes, as shadow-utils and pam_unix hold it.

#include <sys/types.h>
#include <time.h>

namespace shadow_lock {

// When the system started ("btime" of /proc/stat); 0 when unknown.
time_t boot_time();

// libuser's lock file of /etc/shadow, naming process 1 (alive, as a reused id is after a
// reboot), written at `when`; false when its time could not be set.
[[nodiscard]] bool libuser_lock_at(time_t when);

// Whether some process other than the caller's child holds the lock now; asked from a child
// process, so that the caller's own lock counts (a process never sees its own classic locks).
bool held_elsewhere();

// A child process that holds the lock (through lckpwdf) from its start until release() or its
// destruction.
class Holder {
 public:
  Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder();
  // True once the child holds the lock.
  [[nodiscard]] bool holding() const { return holding_; }
  // Gives the lock back, after `delay_ms` when set (the child keeps it meanwhile, and the caller
  // goes on at once).
  void release(int delay_ms = 0);

 private:
  pid_t child_ = -1;
  int control_ = -1;  // the child gives the lock back when this closes or a byte arrives
  bool holding_ = false;
};

}  // namespace shadow_lock
