// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <libuser/user.h>

#include "accounts/account_files.hpp"

namespace libpasswd {

// Adds `username` to the member lists of the existing group `groupname` in /etc/group and
// /etc/gshadow, through the caller's account files (whose contexts of one module write each
// file), which it leaves to the caller to sync; `ctx` is the caller's open context, which it
// neither ends nor uses. Failures are reported under "add_user_to_group", an entity that
// cannot be made under the account files' function, and their reasons noted. 0 or -1.
int add_user_to_group(lu_context* ctx, AccountFiles& files, const char* username,
                      const char* groupname) noexcept;

}  // namespace libpasswd
