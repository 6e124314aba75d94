// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sandbox/lines.hpp"

#include "sandbox/files.hpp"

namespace support::sandbox {

std::vector<std::string> split_lines(std::string_view text, LineFeeds feeds) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    // For "a\nb" with Drop, the first round has length 2 and keeps 1; the second finds no line
    // feed and keeps all of "b".
    const size_t kept = feeds == LineFeeds::Keep || end == std::string_view::npos ? length : end;
    lines.emplace_back(text.substr(0, kept));
    text.remove_prefix(length);
  }
  return lines;
}

std::optional<std::vector<std::string>> read_lines(const std::string& path) {
  std::string text;
  if (read_whole(path, text) != ReadStep::Done) return std::nullopt;
  return split_lines(text);
}

bool names(std::string_view line, std::string_view name) noexcept {
  // The strict size comparison makes name.size() a valid index for the colon, which stops "al"
  // from matching "alice:x".
  return line.size() > name.size() && line.substr(0, name.size()) == name &&
         line[name.size()] == ':';
}

std::string line_of(std::string_view text, std::string_view name) {
  for (std::string& line : split_lines(text)) {
    if (names(line, name)) return line;
  }
  return "";
}

}  // namespace support::sandbox
