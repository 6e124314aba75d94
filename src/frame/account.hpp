// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "io/file_lock.hpp"
#include "frame/libuser.hpp"
#include "libpasswd.h"

namespace libpasswd {

// The lock file of glibc's lckpwdf, which shadow-utils and pam_unix hold while they change the
// account files, and how long glibc waits for it.
inline constexpr char kShadowLockPath[] = "/etc/.pwd.lock";
inline constexpr int kShadowLockTimeoutMs = 15000;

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

// The reason of a libuser lookup that found nothing: PASSWD_E_DATABASE when it failed with an
// error in `err` (what is there is unknown), `missing` when there is no such entry.
[[nodiscard]] inline passwd_error lookup_reason(const ErrorSlot& err,
                                                passwd_error missing = PASSWD_E_NO_USER) noexcept {
  return err.holds_error() ? PASSWD_E_DATABASE : missing;
}

// The steps every operation on one existing account starts with: refuse a name with ':' (no
// account has one), open the context, make the entity, look the account up by name. False once
// a step failed and was reported under `function` (the initialising error, the entity's
// diagnostic at `entity_site`, or "does not exist") and its reason noted; the caller then returns
// -1 and its owners release what was acquired.
[[nodiscard]] bool open_account(const char* function, int entity_site, const char* user,
                                Context& ctx, Entity& ent, ErrorSlot& err) noexcept;

}  // namespace libpasswd
