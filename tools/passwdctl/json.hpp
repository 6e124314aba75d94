// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The answers of --json: one object per answer, its members in the order they are added.

#include <string>
#include <string_view>
#include <vector>

namespace passwdctl {

// `text` as a JSON string: quotes, backslashes and control characters escaped, valid UTF-8 as
// it is, and a byte that is no part of valid UTF-8 as the character of its value (\u00XX), so
// that the output is valid JSON whatever bytes a name holds.
std::string json_string(std::string_view text);

class JsonObject {
 public:
  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, long long value);
  JsonObject& boolean(std::string_view key, bool value);
  JsonObject& null(std::string_view key);
  JsonObject& texts(std::string_view key, const std::vector<std::string>& values);
  JsonObject& object(std::string_view key, const JsonObject& value);
  JsonObject& objects(std::string_view key, const std::vector<JsonObject>& values);
  // "{...}"
  [[nodiscard]] std::string str() const { return "{" + members_ + "}"; }

 private:
  JsonObject& member(std::string_view key, const std::string& json);
  std::string members_;
};

// The object on standard output, on a line of its own.
void print_json(const JsonObject& object);

}  // namespace passwdctl
