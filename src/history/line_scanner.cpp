// SPDX-License-Identifier: LGPL-2.1-or-later
#include "history/line_scanner.hpp"

#include <cstring>

#include "history/white_space.hpp"

namespace libpasswd {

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
