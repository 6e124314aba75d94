// SPDX-License-Identifier: LGPL-2.1-or-later
// The history check of a pre-hashed candidate, on arbitrary history files, through the exported
// passwd_check_old_pass.
//
// Input: a line with the user, a line with the candidate hash, a line with the kind of the
// history file, then its bytes. Without a line feed after the kind there is no history file.
// The kind: "link" makes the history path a symbolic link to a file with the bytes, "folder" a
// folder (which cannot be read), anything else a plain file.
// Checked on every input, against a reference written here from the file's documented format
// (docs/history.md), not from the library's scanner or parser:
// - the answer is -1 with PASSWD_E_REPEATED exactly when the first line of the user that parses
//   has the candidate among the non-empty elements of its list, otherwise 0 with PASSWD_E_NONE
//   (0 with PASSWD_E_HISTORY_FILE for a history that cannot be read);
// - the check writes nothing: the folder holds what it held, the file keeps its bytes;
// - no log line holds a control character.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "libpasswd.h"

namespace {

using fuzz::require;

constexpr const char* kFolder = libpasswd::kHistoryFolder;
constexpr const char* kHistory = libpasswd::kHistoryPath;
// Where a link in the history's place points: beside it, a name the library never uses.
constexpr char kLinkTarget[] = "/mnt/net_fs/mnt/config/etc/opasswd.target";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A count field as the format reads it: empty, or optional white space, an optional sign and
// one or more decimal digits, nothing after them.
bool count_reads(std::string_view count) {
  size_t i = 0;
  if (count.empty()) return true;
  while (i < count.size() && is_space(count[i])) ++i;
  if (i < count.size() && (count[i] == '+' || count[i] == '-')) ++i;
  const size_t digits = i;
  while (i < count.size() && count[i] >= '0' && count[i] <= '9') ++i;
  return i > digits && i == count.size();
}

enum class Answer { Repeated, New };

// The reference: the first line of `user` that parses is compared, the rest of the file is not.
Answer reference(std::string_view file, const std::string& user, const std::string& candidate) {
  for (std::string line : fuzz::split_lines(file)) {
    // The file is text: what follows a NUL byte on its line does not count.
    line.resize(std::strlen(line.c_str()));
    // A comment runs from '#' to the end of the line; white space in front of an entry and the
    // line feed at its end are not part of it.
    line = line.substr(0, line.find('#'));
    size_t start = 0;
    while (start < line.size() && is_space(line[start])) ++start;
    std::string text = line.substr(start);
    if (text.empty()) continue;
    if (text.back() == '\n') text.pop_back();
    if (text.compare(0, user.size(), user) != 0 || text.size() <= user.size() ||
        text[user.size()] != ':') {
      continue;
    }
    // name:count:list, the text after a third ':' ignored.
    const size_t first = text.find(':');
    const size_t second = text.find(':', first + 1);
    const std::string_view count = std::string_view(text).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (!count_reads(count)) continue;
    if (second == std::string::npos) return Answer::New;
    std::string list = text.substr(second + 1);
    list = list.substr(0, list.find(':'));
    size_t at = 0;
    for (;;) {
      const size_t comma = list.find(',', at);
      const std::string element = list.substr(at, comma == std::string::npos ? comma : comma - at);
      if (!element.empty() && element == candidate) return Answer::Repeated;
      if (comma == std::string::npos) return Answer::New;
      at = comma + 1;
    }
  }
  return Answer::New;
}

void reset() {
  fuzz::remove_tree(kHistory);
  fuzz::remove_tree(kLinkTarget);
  fuzz::empty_folder(kFolder);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({kFolder});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string user, candidate, kind;
  if (!fuzz::take_line(rest, user) || !fuzz::take_line(rest, candidate)) return 0;
  const bool file_exists = fuzz::take_line(rest, kind);
  // The library sees C strings.
  user.resize(std::strlen(user.c_str()));
  candidate.resize(std::strlen(candidate.c_str()));

  reset();
  bool readable = true;
  if (file_exists) {
    if (kind == "link") {
      fuzz::write_file(kLinkTarget, rest, 0600);
      require(symlink(kLinkTarget, kHistory) == 0, "cannot make the link");
    } else if (kind == "folder") {
      require(mkdir(kHistory, 0700) == 0, "cannot make the folder");
      readable = false;
    } else {
      fuzz::write_file(kHistory, rest, 0600);
    }
  }
  const std::vector<std::string> before = fuzz::folder_entries(kFolder);

  const int result = passwd_check_old_pass(user.c_str(), candidate.c_str(), 1);
  const int reason = passwd_last_error();

  require(fuzz::folder_entries(kFolder) == before, "the check changed the history folder");
  if (file_exists && readable) {
    require(fuzz::read_file(kHistory) == rest, "the check changed the history file");
  }
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
  if (!readable) {
    require(result == 0 && reason == PASSWD_E_HISTORY_FILE,
            "an unreadable history is not a 0 with PASSWD_E_HISTORY_FILE");
    return 0;
  }
  const Answer expected =
      file_exists ? reference(rest, user, candidate) : Answer::New;
  if (expected == Answer::Repeated) {
    require(result == -1 && reason == PASSWD_E_REPEATED, "a repeated hash is not refused");
  } else {
    require(result == 0 && reason == PASSWD_E_NONE, "a new hash is refused");
  }
  return 0;
}
