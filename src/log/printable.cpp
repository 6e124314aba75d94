// SPDX-License-Identifier: LGPL-2.1-or-later
#include "log/printable.hpp"

#include <errno.h>

#include <cstdint>
#include <cstdlib>

#include "log/utf8.hpp"

namespace libpasswd {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// "\x" and two digits in place of one byte.
constexpr std::size_t kEscapeLength = 4;

// A byte that is no part of a UTF-8 character and is written as an escape: a C0 control, DEL,
// the backslash (so that "\x0a" in a line is always an escape, never four characters of the
// text), and a C1 control of an 8-bit character set, 0x80 to 0x9f (0x9b is CSI).
bool is_escaped_byte(unsigned char c) noexcept {
  return c < 0x20 || c == 0x7f || c == '\\' || (c >= 0x80 && c <= 0x9f);
}

// One unit of the text at `p`: a UTF-8 character or a byte of its own. `escaped` tells whether
// it is written as escapes: a byte as is_escaped_byte says, a character when it is a C1 control,
// U+0080 to U+009F (0xc2 0x80 to 0xc2 0x9f), which is written whole ("\xc2\x9b"), so that a
// line never holds the lead byte of a character without the rest.
std::size_t next_unit(const unsigned char* p, bool& escaped) noexcept {
  // Bytes that are no character are taken one by one, as those of an 8-bit character set.
  const std::size_t n = utf8_length(p, SIZE_MAX);
  if (n == 0) {
    escaped = is_escaped_byte(p[0]);
    return 1;
  }
  escaped = p[0] == 0xc2 && p[1] <= 0x9f;
  return n;
}

}  // namespace

Printable::Printable(const char* text) noexcept : text_(text) {
  if (text == nullptr) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t length = 0;
  std::size_t escapes = 0;
  while (bytes[length] != '\0') {
    bool escaped = false;
    const std::size_t n = next_unit(bytes + length, escaped);
    if (escaped) escapes += n;
    length += n;
  }
  if (escapes == 0) return;

  // Callers report errno after the message ("%m", strerror): an allocation that fails must not
  // change it.
  const int saved = errno;
  const std::size_t needed = length + escapes * (kEscapeLength - 1) + 1;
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
  for (std::size_t i = 0; bytes[i] != '\0';) {
    bool escaped = false;
    const std::size_t n = next_unit(bytes + i, escaped);
    if (used + (escaped ? n * kEscapeLength : n) >= capacity) break;
    for (std::size_t k = i; k < i + n; ++k) {
      if (!escaped) {
        out[used++] = text[k];
        continue;
      }
      out[used++] = '\\';
      out[used++] = 'x';
      out[used++] = kHexDigits[bytes[k] >> 4];
      out[used++] = kHexDigits[bytes[k] & 0x0f];
    }
    i += n;
  }
  out[used] = '\0';
  text_ = out;
}

Printable::~Printable() { std::free(heap_); }

}  // namespace libpasswd
