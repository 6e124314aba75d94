// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstring>

namespace libpasswd {

// Whether the history file can record `hash`: ':' separates its fields, ',' its hashes, '#'
// starts a comment and white space is trimmed or ends a line. No crypt hash holds any of these.
[[nodiscard]] inline bool is_recordable_hash(const char* hash) noexcept {
  return std::strpbrk(hash, ":,# \t\n\v\f\r") == nullptr;
}

}  // namespace libpasswd
