// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A field of a line of the account files (passwd, shadow, group, gshadow), for our hosts and
// harnesses: passwdctl's sandbox, the command-line tests and the fuzzers.

#include <cstddef>
#include <string>
#include <string_view>

// The field `index` of `line` (0 is the name), up to the next ':' or the line feed that ends the
// line; "" when the line has fewer fields.
inline std::string account_field(std::string_view line, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = line.find(':', start);
    if (start == std::string_view::npos) return "";
    ++start;
  }
  const std::size_t end = line.find_first_of(":\n", start);
  return std::string(line.substr(start, end == std::string_view::npos ? end : end - start));
}
