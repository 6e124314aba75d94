// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The history operations behind the exported passwd_check_old_pass, passwd_save_old_pass and
// passwd_clear_old_pass, for callers inside the library.

namespace libpasswd {

// -1 when `password` repeats a hash recorded for `user`, 0 otherwise (also without a history).
[[nodiscard]] int check_old_pass(const char* user, const char* password, int prehashed) noexcept;

// Records `hash` as the newest of `user`, keeping at most `depth` hashes: 0, -1 or -2.
[[nodiscard]] int save_old_pass(const char* user, const char* hash, int depth) noexcept;

// Cuts every entry to `depth` hashes; 0 or less removes the history: 0, -1 or -2.
[[nodiscard]] int clear_old_pass(int depth) noexcept;

}  // namespace libpasswd
