// SPDX-License-Identifier: LGPL-2.1-or-later
// The history line scanner and entry parser on arbitrary lines.
//
// Input: a first line with a depth (decimal), then any bytes; each line of them (as getline
// yields it) is scanned and parsed on its own. Checked for each line:
// - the significant text is null exactly when the line before its first '#' is blank, and
//   otherwise lies inside the line, starts with no white space, holds no '#' and no line feed;
// - an accepted entry belongs to its own user and to no longer or shorter name, and written
//   back as "user:count:hashes\n" it scans and parses to the same fields (the form trimming
//   writes is a fixed point);
// - count_hashes counts the commas plus one, and cut_oldest keeps a suffix of the list that
//   starts at an element, drops one element per surplus count as far as the commas reach and
//   leaves the count at the depth.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_sandbox.hpp"
#include "history/entry_parser.hpp"
#include "history/line_scanner.hpp"

namespace {

using fuzz::require;
using libpasswd::HistoryEntry;

bool is_blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A NUL-terminated copy of exactly `bytes` in a block of its own, so that the sanitizer sees
// every read past its end.
struct Buffer {
  char* data;
  explicit Buffer(std::string_view bytes) : data(static_cast<char*>(malloc(bytes.size() + 1))) {
    require(data != nullptr, "out of memory");
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { free(data); }
};

size_t commas(const char* list) {
  size_t n = 0;
  for (const char* p = list; *p != '\0'; ++p) n += *p == ',';
  return n;
}

struct Fields {
  bool accepted = false;
  std::string user;
  int count = 0;
  bool has_list = false;
  std::string hashes;
};

Fields scan_and_parse(std::string_view line) {
  Buffer buffer(line);
  Fields out;
  char* text = libpasswd::significant_text(buffer.data);
  if (text == nullptr) return out;
  HistoryEntry entry;
  if (libpasswd::parse_entry(text, entry) != libpasswd::kEntryAccepted) return out;
  out.accepted = true;
  out.user = entry.user;
  out.count = entry.count;
  out.has_list = entry.hashes != nullptr;
  if (out.has_list) out.hashes = entry.hashes;
  return out;
}

std::string render(const Fields& f) {
  return f.user + ":" + std::to_string(f.count) + ":" + f.hashes + "\n";
}

void check_cut(const char* hashes, int count, int depth) {
  std::string list = hashes != nullptr ? hashes : "";
  char* start = hashes != nullptr ? list.data() : nullptr;
  long long after = count;
  const char* kept = libpasswd::cut_oldest(start, after, depth);
  require(after == (count > depth ? depth : count), "cut_oldest: count not at the depth");
  if (start == nullptr) {
    require(kept == nullptr, "cut_oldest: a list out of nothing");
    return;
  }
  require(kept >= start && kept <= start + list.size(), "cut_oldest: result outside the list");
  require(kept == start || kept[-1] == ',', "cut_oldest: result inside an element");
  const long long surplus = count > depth ? static_cast<long long>(count) - depth : 0;
  const long long dropped = static_cast<long long>(commas(start) - commas(kept));
  const long long reach = static_cast<long long>(commas(start));
  require(dropped == (surplus < reach ? surplus : reach), "cut_oldest: wrong number dropped");
}

void check_line(std::string_view line, int depth) {
  Buffer buffer(line);
  const size_t c_length = std::strlen(buffer.data);
  // The part of the line that counts: up to the first NUL, cut at the first '#'.
  std::string_view before_comment(buffer.data, c_length);
  before_comment = before_comment.substr(0, before_comment.find('#'));
  bool blank = true;
  for (char c : before_comment) blank = blank && is_blank_char(c);

  char* text = libpasswd::significant_text(buffer.data);
  require((text == nullptr) == blank, "significant_text: blank and null disagree");
  if (text == nullptr) return;
  require(text >= buffer.data && text < buffer.data + c_length, "significant_text: outside the line");
  require(!is_blank_char(*text), "significant_text: leading white space");
  require(std::strchr(text, '#') == nullptr, "significant_text: comment left");
  require(std::strchr(text, '\n') == nullptr, "significant_text: line feed left");

  const std::string pristine = text;
  HistoryEntry entry;
  if (libpasswd::parse_entry(text, entry) != libpasswd::kEntryAccepted) return;
  require(std::strchr(entry.user, ':') == nullptr, "parse_entry: ':' in the name");
  require(entry.hashes == nullptr || std::strchr(entry.hashes, ':') == nullptr,
          "parse_entry: ':' in the list");
  require(libpasswd::matches_user(pristine.c_str(), entry.user), "entry not of its own user");
  const std::string longer = std::string(entry.user) + "x";
  require(!libpasswd::matches_user(pristine.c_str(), longer.c_str()), "entry of a longer name");
  if (*entry.user != '\0') {
    const std::string shorter(entry.user, std::strlen(entry.user) - 1);
    require(!libpasswd::matches_user(pristine.c_str(), shorter.c_str()), "entry of a shorter name");
  }

  const long long n = libpasswd::count_hashes(entry.hashes);
  if (entry.hashes == nullptr || *entry.hashes == '\0') {
    require(n == 0, "count_hashes: elements in an empty list");
  } else {
    require(n == static_cast<long long>(commas(entry.hashes)) + 1, "count_hashes: wrong count");
  }
  check_cut(entry.hashes, entry.count, depth);

  Fields fields;
  fields.accepted = true;
  fields.user = entry.user;
  fields.count = entry.count;
  fields.has_list = true;
  fields.hashes = entry.hashes != nullptr ? entry.hashes : "";
  const std::string written = render(fields);
  const Fields again = scan_and_parse(written);
  require(again.accepted, "written entry does not parse");
  require(again.user == fields.user && again.count == fields.count && again.has_list &&
              again.hashes == fields.hashes,
          "written entry reads back differently");
  require(render(again) == written, "written entry is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string header;
  if (!fuzz::take_line(rest, header)) return 0;
  const int depth = fuzz::parse_int(header);
  for (const std::string& line : fuzz::split_lines(rest)) check_line(line, depth);
  return 0;
}
