// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstddef>

namespace libpasswd {

// The length of the well-formed UTF-8 character at `p` (2 to 4 bytes) within the `available`
// bytes there, or 0 when none starts there. Overlong forms, surrogates and values past U+10FFFF
// are no characters. A terminated text may give SIZE_MAX: its terminator is no continuation byte
// and ends the check.
[[nodiscard]] constexpr std::size_t utf8_length(const unsigned char* p,
                                                std::size_t available) noexcept {
  const unsigned char lead = p[0];
  std::size_t n = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xbf;
  if (lead >= 0xc2 && lead <= 0xdf) {
    n = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    n = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    n = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (available < n) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xbf) return 0;
  }
  return n;
}

}  // namespace libpasswd
