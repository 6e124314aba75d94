// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frame/printable.hpp"

#include <errno.h>

#include <cstdlib>

namespace libpasswd {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// "\x" and two digits in place of one byte.
constexpr std::size_t kEscapeLength = 4;

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

}  // namespace

Printable::Printable(const char* text) noexcept : text_(text) {
  if (text == nullptr) return;
  std::size_t length = 0;
  std::size_t controls = 0;
  for (const char* p = text; *p != '\0'; ++p, ++length) {
    if (is_control(static_cast<unsigned char>(*p))) ++controls;
  }
  if (controls == 0) return;

  // Callers report errno after the message ("%m", strerror): an allocation that fails must not
  // change it.
  const int saved = errno;
  const std::size_t needed = length + controls * (kEscapeLength - 1) + 1;
  char* out = inline_;
  std::size_t capacity = sizeof inline_;
  if (needed > capacity) {
    heap_ = static_cast<char*>(std::malloc(needed));
    if (heap_ != nullptr) {
      out = heap_;
      capacity = needed;
    }
  }
  errno = saved;

  // Without memory for a long text, the part that fits the inline buffer stands for it, cut
  // before a character or an escape that would not fit: a shortened name, never a raw one.
  std::size_t used = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!is_control(c)) {
      if (used + 1 >= capacity) break;
      out[used++] = *p;
      continue;
    }
    if (used + kEscapeLength >= capacity) break;
    out[used++] = '\\';
    out[used++] = 'x';
    out[used++] = kHexDigits[c >> 4];
    out[used++] = kHexDigits[c & 0x0f];
  }
  out[used] = '\0';
  text_ = out;
}

Printable::~Printable() { std::free(heap_); }

}  // namespace libpasswd
