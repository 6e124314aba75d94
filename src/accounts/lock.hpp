// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// Locks the account `user` for a non-zero `lock`, unlocks it for zero. 0 or -1.
int user_set_lock(const char* user, int lock) noexcept;

}  // namespace libpasswd
