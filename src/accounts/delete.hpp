// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "accounts/account_lock.hpp"

namespace libpasswd {

// What deletion does with the account's home directory.
enum class HomeDirectory {
  Remove,         // removed if it exists and belongs to the account (missing counts as removed)
  RemoveCreated,  // removed whatever its owner: a roll-back's, of a folder its own call made
  Keep,           // left alone: the roll-back of a creation that did not make the folder
};

// Deletes the account `username` (not null) with its privilege lines and group memberships,
// and removes or keeps its home directory, under the account lock its caller holds. Whatever
// `home` says, the home of an account with UID 0, "/", a relative path and a path with a "."
// or ".." component are kept (and the result is -1). A roll-back (`home` other than Remove)
// deletes an account whose UID a process has, as the process ran before the account was made.
// Reports under "passwd_delete_user".
// 0 or -1.
int delete_user(const AccountLock& held, const char* username, HomeDirectory home) noexcept;

}  // namespace libpasswd
