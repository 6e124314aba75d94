// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <errno.h>
#include <string.h>

#include <cstddef>
#include <vector>

namespace libpasswd {

// What the re-entrant reads of the system library (getpwnam_r, getspnam_r, fgetspent_r) get
// first; an entry whose texts need more makes the buffer grow.
inline constexpr std::size_t kInitialEntryText = 4096;

// The buffer of such a read. A shadow entry's texts hold the stored hash: the buffer is wiped
// before its memory is given back, when it is freed and when it grows.
class EntryText {
 public:
  EntryText() : data_(kInitialEntryText) {}
  EntryText(const EntryText&) = delete;
  EntryText& operator=(const EntryText&) = delete;
  ~EntryText() { wipe(); }

  [[nodiscard]] char* data() noexcept { return data_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return data_.size(); }

  // Twice the size; what it held is gone (the read that did not fit is made again).
  void grow() {
    std::vector<char> bigger(data_.size() * 2);
    wipe();
    data_.swap(bigger);
  }

 private:
  void wipe() noexcept { explicit_bzero(data_.data(), data_.size()); }

  std::vector<char> data_;
};

// Calls `read(buffer, size)`, one of those reads into `text`, and doubles `text` for as long as
// it answers ERANGE (the entry did not fit; the next call reads it again). Its last answer.
template <class Read>
[[nodiscard]] int read_growing(EntryText& text, Read&& read) {
  for (;;) {
    const int rc = read(text.data(), text.size());
    if (rc != ERANGE) return rc;
    text.grow();
  }
}

// Whether such a read that found no entry failed: false for 0 and for the answers that the C
// library's pages give for a name that is not there (ENOENT, ESRCH, EBADF, EPERM), true for the
// others (a source that could not be read).
[[nodiscard]] inline bool read_failed(int rc) noexcept {
  return rc != 0 && rc != ENOENT && rc != ESRCH && rc != EBADF && rc != EPERM;
}

}  // namespace libpasswd
