// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>

#include <cstring>

#include "history/line_reading.hpp"
#include "history/line_scanner.hpp"
#include "io/private_stream.hpp"

namespace libpasswd {
namespace {

// The white space of the C locale, whatever locale the host runs in.
bool is_blank_char(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

LineBuffer::Read LineBuffer::next(FILE* file) noexcept {
  length_ = 0;
  if (feof(file) != 0) return Read::End;
  errno = 0;
  const ssize_t n = getline(&data_, &capacity_, file);
  if (n >= 1) {
    length_ = static_cast<size_t>(n);
    return Read::Line;
  }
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

char* significant_text(char* line) noexcept {
  if (char* comment = std::strchr(line, '#')) *comment = '\0';
  while (is_blank_char(*line)) ++line;
  if (*line == '\0') return nullptr;
  const size_t length = std::strlen(line);
  // Only the line feed itself: white space before a cut comment, or a carriage return, stays.
  if (line[length - 1] == '\n') line[length - 1] = '\0';
  return line;
}

bool matches_user(const char* text, const char* user) noexcept {
  const size_t n = std::strlen(user);
  return std::strncmp(text, user, n) == 0 && text[n] == ':';
}

bool line_may_match_user(const char* line, size_t length, const char* user) noexcept {
  // A '#' after the name does not matter, and one before it makes the line blank or another's.
  size_t start = 0;
  while (start < length && is_blank_char(line[start])) ++start;
  const size_t n = std::strlen(user);
  return length - start > n && std::memcmp(line + start, user, n) == 0 && line[start + n] == ':';
}

}  // namespace libpasswd
