// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstring>

// What the history file can record: its lines are "user:count:hash,hash,..." (history/).

namespace libpasswd {

// Whether the history file can record entries of `user`: a name with ':' or a line feed would
// split or join lines of the file. The line scanner skips white space in front of an entry and
// cuts at '#': a name starting with white space would be read back as another user's (" bob" as
// "bob"), one with '#' as a comment.
[[nodiscard]] inline bool is_recordable_user(const char* user) noexcept {
  return user != nullptr && *user != '\0' && std::strchr(" \t\v\f\r", *user) == nullptr &&
         std::strpbrk(user, ":\n#") == nullptr;
}

// Whether the history file can record `hash`: ':' separates its fields, ',' its hashes, '#'
// starts a comment and white space is trimmed or ends a line. No crypt hash holds any of these.
[[nodiscard]] inline bool is_recordable_hash(const char* hash) noexcept {
  return std::strpbrk(hash, ":,# \t\n\v\f\r") == nullptr;
}

}  // namespace libpasswd
