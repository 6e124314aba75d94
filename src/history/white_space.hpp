// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// The white space of the C locale, whatever locale the host runs in.
constexpr bool is_blank_char(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace libpasswd
