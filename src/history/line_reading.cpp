// SPDX-License-Identifier: LGPL-2.1-or-later
#include "history/line_reading.hpp"

#include <errno.h>

#include "io/private_stream.hpp"

namespace libpasswd {

LineBuffer::Read LineBuffer::next(FILE* file) noexcept {
  if (feof(file) != 0) return Read::End;
  errno = 0;
  if (getline(&data_, &capacity_, file) >= 1) return Read::Line;
  if (feof(file) != 0 && ferror(file) == 0) return Read::End;
  // getline fails without the error indicator only when the buffer cannot grow.
  return ferror(file) != 0 ? Read::Failed : Read::NoMemory;
}

BlockLines::Read BlockLines::refill() noexcept {
  const size_t kept = end_ - begin_;
  if (data_ != nullptr) memmove(data_, data_ + begin_, kept);
  end_ = kept;
  begin_ = next_ = run_begin_ = run_end_ = 0;
  // A block at least; twice the line when it fills the block.
  if (capacity_ < kStreamBuffer || end_ + 1 >= capacity_) {
    const size_t grown = capacity_ < kStreamBuffer ? kStreamBuffer : capacity_ * 2;
    auto* data = static_cast<char*>(realloc(data_, grown));
    if (data == nullptr) return Read::NoMemory;
    data_ = data;
    capacity_ = grown;
  }
  errno = 0;
  // One byte stays free for the terminator after the last line.
  const size_t n = fread(data_ + end_, 1, capacity_ - end_ - 1, file_);
  if (n == 0) {
    if (ferror(file_) != 0) return Read::Failed;
    at_end_ = true;
  }
  end_ += n;
  data_[end_] = '\0';
  return Read::Line;
}

}  // namespace libpasswd
