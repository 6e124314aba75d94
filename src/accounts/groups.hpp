// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <libuser/user.h>

#include "accounts/account_files.hpp"

namespace libpasswd {

// Adds `username` to the member lists of the existing group `groupname` in /etc/group and
// /etc/gshadow, inside the caller's open context `ctx` (which it neither ends nor lends its
// error slot to) and the caller's account files, which it leaves to the caller to sync.
// Failures are reported under "add_user_to_group", and their reasons noted. 0 or -1.
int add_user_to_group(lu_context* ctx, AccountFiles& files, const char* username,
                      const char* groupname) noexcept;

}  // namespace libpasswd
