// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <libuser/user.h>

namespace libpasswd {

// Adds `username` to the member list of the existing group `groupname`, inside the caller's
// open context `ctx`, which it neither ends nor lends its error slot to. Failures are reported
// under "add_user_to_group". 0 or -1.
int add_user_to_group(lu_context* ctx, const char* username, const char* groupname) noexcept;

}  // namespace libpasswd
