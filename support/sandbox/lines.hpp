// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The lines of the account files (passwd, shadow, group, gshadow) and of the library's own
// files, for our sandboxes and the tests that look into them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::sandbox {

enum class LineFeeds { Drop, Keep };

// The lines of `text` as getline yields them: a last line without a line feed counts, and a
// final line feed starts no further line. With LineFeeds::Keep each keeps its line feed.
std::vector<std::string> split_lines(std::string_view text, LineFeeds feeds = LineFeeds::Drop);

// The lines of the file `path` without their line feeds; nothing when it cannot be opened or
// read.
std::optional<std::vector<std::string>> read_lines(const std::string& path);

// True when the first field of `line` is `name`.
bool names(std::string_view line, std::string_view name) noexcept;

// The line of `text` whose first field is `name`, without its line feed; "" when there is none.
std::string line_of(std::string_view text, std::string_view name);

}  // namespace support::sandbox
