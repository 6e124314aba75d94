// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Which lines of the history file count, and whose they are.

#include <cstddef>

namespace libpasswd {

// Prepares a line in place: cuts it at its first '#', skips leading white space and replaces a
// final line feed by a terminator. Returns the significant text inside `line`, or null when the
// line is blank (empty, white space only or comment only). White space in front of a cut
// comment, and a carriage return in front of the line feed, stay at the end of the text.
[[nodiscard]] char* significant_text(char* line) noexcept;

// True when the significant text is a line of `user`: it starts with the exact name and a ':'.
[[nodiscard]] bool matches_user(const char* text, const char* user) noexcept;

// The same answer as matches_user on the line's significant text, for a user name that holds no
// '#' and starts with no white space (recording refuses others), read from the `length` bytes
// of the line as read, without preparing it: lets a rewrite carry the other users' lines
// through without a copy.
[[nodiscard]] bool line_may_match_user(const char* line, size_t length, const char* user) noexcept;

}  // namespace libpasswd
