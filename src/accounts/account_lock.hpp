// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The locks of the account database: the library's own account lock, held by every call that
// changes or enumerates the accounts, and the C library's shadow lock, held beside other
// programs while a step is written.

#include "io/file_lock.hpp"
#include "libpasswd.h"

namespace libpasswd {

// The lock of the account database: a file of the library's own beside the account files.
// Every call that changes or enumerates the accounts holds it, from before its first libuser
// call until after its roll-back; the history and privilege-file locks are taken inside it.
inline constexpr char kAccountLockPath[] = "/etc/libpasswd.lock";

// The lock file of glibc's lckpwdf, which shadow-utils and pam_unix hold while they change the
// account files, and how long glibc waits for it.
inline constexpr char kShadowLockPath[] = "/etc/.pwd.lock";
inline constexpr int kShadowLockTimeoutMs = 15000;

// The account lock of one call, taken once. Operations that must run under it (the deletion of
// a creation's roll-back) take a reference to the holder instead of locking again: a second
// flock on another descriptor of the same file would wait for this one forever.
//
// The lock file also tells whether the call that held the lock before was cut off: a holder
// writes one byte into it when it takes the lock and empties it before it gives the lock back,
// so a byte found there is that of a call killed half-way, which may have left files of a
// writer's beside the account files (accounts/mends.hpp).
class AccountLock {
 public:
  AccountLock() = default;
  AccountLock(const AccountLock&) = delete;
  AccountLock& operator=(const AccountLock&) = delete;
  // Empties the lock file before the lock is given back.
  ~AccountLock();

  // Waits for the lock; false with errno set when the lock file cannot be opened or locked (a
  // read-only /etc, say).
  [[nodiscard]] bool acquire() noexcept;
  [[nodiscard]] bool held() const noexcept { return lock_.held(); }

  // Whether the call that held the lock before this one was cut off before it gave it back.
  [[nodiscard]] bool after_a_call_cut_off() const noexcept { return after_cut_off_; }

 private:
  FileLock lock_;
  bool after_cut_off_ = false;
};

// Takes the account lock for one call of `function`, waiting for the holder in any thread or
// process. False once the failure was reported under `function` ("cannot lock the account
// database" with the system's reason); the caller then returns its failure without having
// asked libuser anything.
[[nodiscard]] bool lock_accounts(const char* function, AccountLock& lock) noexcept;

// The reason of a lock that could not be had, by its errno: PASSWD_E_BUSY when another holder
// kept it throughout the wait, PASSWD_E_STORAGE when the lock file could not be opened or locked.
[[nodiscard]] passwd_error lock_reason(int error) noexcept;

// "cannot lock the account database" under `function`, with the text of `error`; notes the
// reason of `error`.
void report_lock_failure(const char* function, int error) noexcept;

}  // namespace libpasswd
