// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// Locks the account `user` when `lock` is true, unlocks it otherwise. 0 or -1.
int user_set_lock(const char* user, bool lock) noexcept;

}  // namespace libpasswd
