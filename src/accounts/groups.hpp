// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <libuser/user.h>

namespace libpasswd {

// Adds `username` to the member list of the existing group `groupname` through `ctx`, the
// caller's open context, which it neither ends nor reports for; it keeps an error slot and an
// entity of its own. The caller holds the locks, syncs /etc and, after its joins, lines up the
// groups' two member lists (align_gshadow_members, accounts/mends.hpp). Failures are reported under
// "add_user_to_group" and their reasons noted. 0 or -1.
int add_user_to_group(lu_context* ctx, const char* username, const char* groupname) noexcept;

}  // namespace libpasswd
