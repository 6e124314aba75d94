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

// Whether such a read that found no entry failed: false for 0 and for the answers that the C
// library's pages give for a name that is not there (ENOENT, ESRCH, EBADF, EPERM), true for the
// others (a source that could not be read).
[[nodiscard]] inline bool read_failed(int rc) noexcept {
  return rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM;
}

}  // namespace libpasswd
