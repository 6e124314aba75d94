// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "io/file_lock.hpp"
#include "frame/libuser.hpp"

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

// "cannot lock the account database" under `function`, with the text of `error`.
void report_lock_failure(const char* function, int error) noexcept;

// The steps every operation on one existing account starts with: refuse a name with ':' (no
// account has one), open the context, make the entity, look the account up by name. False once
// a step failed and was reported under `function` (the initialising error, the entity's
// diagnostic at `entity_site`, or "does not exist"); the caller then returns -1 and its owners release what was acquired.
[[nodiscard]] bool open_account(const char* function, int entity_site, const char* user,
                                Context& ctx, Entity& ent, ErrorSlot& err) noexcept;

}  // namespace libpasswd
