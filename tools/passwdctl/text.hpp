// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How a text from outside (a name, a field or a line of a file, a path) appears on a line that
// passwdctl writes, an error line or an answer alike: valid UTF-8 as it is, and as an escape
// each control character (C0, DEL and the C1 controls U+0080 to U+009F) and each byte that is
// no part of valid UTF-8, so that no text can drive the terminal or split the line. A line feed
// is "\n", a tab "\t", a backslash "\\" and every other escaped byte "\x" with two hex digits
// (ESC is "\x1b"; U+009B, 0xc2 0x9b, is "\xc2\x9b"). --json has its own rule (json.hpp).

#include <string>
#include <string_view>

namespace passwdctl {

std::string shown(std::string_view text);
// The same in single quotes, with a quote in it as "\'": 'op\nerator', 'jösé'.
std::string quoted(std::string_view text);

}  // namespace passwdctl
