// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The privilege-level file: where it lies, and the levels of one account as its lines give
// them. The library rewrites the file (priv_level.cpp); passwdctl reads it through this header,
// with the library's own scan of its lines (priv_scan.hpp), so that both find the same lines.

#include <cstddef>

#include "privilege/priv_scan.hpp"

namespace libpasswd {

inline constexpr char kPrivFile[] = "/etc/users_priv_lvl";

// Calls level(text, length) for each line of `user` in the `length` bytes at `data` (whole
// lines of the file, of which only the last may lack its line feed), in the file's order, with
// what follows the name's ':' up to the line feed. False when a line has no ':': the rewrite
// refuses such a file, and the levels given before the line need not be all of them.
template <class Level>
[[nodiscard]] bool each_priv_level(const char* data, size_t length, const char* user,
                                   size_t user_length, Level&& level) noexcept {
  return scan_priv_lines(data, length, user, user_length, [&](size_t start, size_t end) noexcept {
    const size_t from = start + user_length + 1;
    const size_t to = end > from && data[end - 1] == '\n' ? end - 1 : end;
    level(data + from, to - from);
  });
}

}  // namespace libpasswd
