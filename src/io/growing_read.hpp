// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <errno.h>

#include <cstddef>
#include <vector>

namespace libpasswd {

// What the re-entrant reads of the system library (getpwnam_r, getspnam_r, fgetspent_r) get
// first; an entry whose texts need more makes the buffer grow.
inline constexpr std::size_t kInitialEntryText = 4096;

// Calls `read(buffer, size)`, one of those reads into `text`, and doubles `text` for as long as
// it answers ERANGE (the entry did not fit; the next call reads it again). Its last answer.
template <class Read>
[[nodiscard]] int read_growing(std::vector<char>& text, Read&& read) {
  for (;;) {
    const int rc = read(text.data(), text.size());
    if (rc != ERANGE) return rc;
    text.resize(text.size() * 2);
  }
}

}  // namespace libpasswd
