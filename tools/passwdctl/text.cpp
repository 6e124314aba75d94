// SPDX-License-Identifier: LGPL-2.1-or-later
#include "text.hpp"

#include <cstddef>

#include "log/utf8.hpp"

namespace passwdctl {
namespace {

void escape_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xf];
}

void append_shown(std::string& out, std::string_view text, bool in_quotes) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    const size_t character = byte >= 0x80 ? libpasswd::utf8_length(bytes + i, text.size() - i) : 0;
    if (character > 0) {
      // A C1 control is written whole, both of its bytes.
      const bool control = byte == 0xc2 && bytes[i + 1] <= 0x9f;
      for (size_t k = i; k < i + character; ++k) {
        if (control) {
          escape_byte(out, bytes[k]);
        } else {
          out += static_cast<char>(bytes[k]);
        }
      }
      i += character;
      continue;
    }
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\\' || (in_quotes && byte == '\'')) {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7f) {
      escape_byte(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
    ++i;
  }
}

}  // namespace

std::string shown(std::string_view text) {
  std::string out;
  append_shown(out, text, false);
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "'";
  append_shown(out, text, true);
  out += '\'';
  return out;
}

}  // namespace passwdctl
