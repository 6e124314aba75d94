// SPDX-License-Identifier: LGPL-2.1-or-later
#include "json.hpp"

#include <cstdio>

#include "log/utf8.hpp"

namespace passwdctl {

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char byte = bytes[i];
    // A character of valid UTF-8 as it is.
    const size_t character = byte >= 0x80 ? libpasswd::utf8_length(bytes + i, text.size() - i) : 0;
    // Stepping over the whole character keeps its later bytes from being taken for stray ones and
    // escaped.
    if (character > 0) {
      out.append(text.substr(i, character));
      i += character;
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
    ++i;
  }
  out += '"';
  return out;
}

// The value goes in as it stands, so callers pass finished JSON; only the key is escaped here.
// Nothing looks for an earlier member of that name: a key added twice is written twice.
JsonObject& JsonObject::member(std::string_view key, const std::string& json) {
  if (!members_.empty()) members_ += ',';
  members_ += json_string(key);
  members_ += ':';
  members_ += json;
  return *this;
}

JsonObject& JsonObject::text(std::string_view key, std::string_view value) {
  return member(key, json_string(value));
}

JsonObject& JsonObject::number(std::string_view key, long long value) {
  return member(key, std::to_string(value));
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  return member(key, value ? "true" : "false");
}

JsonObject& JsonObject::null(std::string_view key) { return member(key, "null"); }

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) of a copy it makes itself for a
// string made with + and appended at once.
JsonObject& JsonObject::texts(std::string_view key, const std::vector<std::string>& values) {
  std::string list = "[";
  for (const std::string& value : values) {
    // More than the opening bracket means an element is already there; even an empty string adds
    // its two quotes. No values give [].
    if (list.size() > 1) list += ',';
    list += json_string(value);
  }
  list += ']';
  return member(key, list);
}

JsonObject& JsonObject::object(std::string_view key, const JsonObject& value) {
  return member(key, value.str());
}

JsonObject& JsonObject::objects(std::string_view key, const std::vector<JsonObject>& values) {
  std::string list = "[";
  for (const JsonObject& value : values) {
    if (list.size() > 1) list += ',';
    list += value.str();
  }
  list += ']';
  return member(key, list);
}

void print_json(const JsonObject& object) { std::printf("%s\n", object.str().c_str()); }

}  // namespace passwdctl
