// SPDX-License-Identifier: LGPL-2.1-or-later
// Recording a hash in the history file, on arbitrary file contents.
//
// Input: a line with the user, a line with the hash, a line with the depth (decimal), then the
// bytes of the history file. Without a line feed after the depth there is no history file.
// Checked after each recording:
// - refused or empty input and a depth of 0 or less leave the folder exactly as it was;
// - otherwise the recording succeeds, leaves no temporary file, and keeps the replaced version
//   as the backup;
// - every line of the old file that is not the user's (as the library tells) is in the new
//   file unchanged and in the same order (an old last line without a line feed may gain one);
// - each of the user's lines is an old one of the user that already ended with the hash, or
//   "user:K:list" whose list ends with the hash and holds K <= depth elements; there is one
//   per old line of the user that parses, or a single one at the end when none parses;
// - the check then finds the hash.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/hash_cost.hpp"
#include "fuzz_sandbox.hpp"
#include "history/entry_parser.hpp"
#include "history/history_file.hpp"
#include "history/line_scanner.hpp"
#include "history/history_ops.hpp"

namespace {

using fuzz::require;

// The library's own paths.
constexpr const char* kFolder = libpasswd::kHistoryFolder;
constexpr const char* kHistory = libpasswd::kHistoryPath;
constexpr const char* kBackup = libpasswd::kHistoryBackupPath;

struct Line {
  std::string bytes;
  bool users = false;    // a line of the recorded user
  bool accepted = false;  // ... that the entry parser accepts
  std::string hashes;    // its list
  bool has_list = false;
  int count = 0;
};

// Tells each line's owner the way the library does: the significant text starts with "user:".
std::vector<Line> classify(std::string_view bytes, const std::string& user) {
  std::vector<Line> out;
  for (std::string& raw : fuzz::split_lines(bytes)) {
    Line line;
    line.bytes = std::move(raw);
    std::string copy = line.bytes;
    char* text = libpasswd::significant_text(copy.data());
    line.users = text != nullptr && libpasswd::matches_user(text, user.c_str());
    if (line.users) {
      libpasswd::HistoryEntry entry;
      line.accepted = libpasswd::parse_entry(text, entry) == libpasswd::kEntryAccepted;
      if (line.accepted) {
        line.count = entry.count;
        line.has_list = entry.hashes != nullptr;
        if (line.has_list) line.hashes = entry.hashes;
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string newest_of(const std::string& list) {
  const size_t comma = list.rfind(',');
  return comma == std::string::npos ? list : list.substr(comma + 1);
}

long long elements(const std::string& list) {
  return libpasswd::count_hashes(list.c_str());
}

// The names the library records: none that its own reader would give to someone else.
bool usable_user(const std::string& user) {
  return !user.empty() && std::strchr(" \t\v\f\r", user[0]) == nullptr &&
         user.find_first_of(":\n#") == std::string::npos;
}

// The hashes it records: none that breaks a line, and none past the crypt cost caps (the caps'
// own rows are in tests/hash_cost_test.cpp).
bool usable_hash(const std::string& hash) {
  return hash.find_first_of(":,# \t\n\v\f\r") == std::string::npos &&
         libpasswd::is_bounded_cost(hash.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({kFolder});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string user, hash, depth_text;
  if (!fuzz::take_line(rest, user) || !fuzz::take_line(rest, hash)) return 0;
  const bool file_exists = fuzz::take_line(rest, depth_text);
  if (!file_exists) depth_text.assign(rest);
  const int depth = fuzz::parse_int(depth_text);
  // The library sees C strings: a NUL ends the name or the hash.
  user.resize(std::strlen(user.c_str()));
  hash.resize(std::strlen(hash.c_str()));

  fuzz::empty_folder(kFolder);
  if (file_exists) fuzz::write_file(kHistory, rest, 0600);
  const std::vector<std::string> before = fuzz::folder_entries(kFolder);

  const int result = libpasswd::save_old_pass(user.c_str(), hash.c_str(), depth);

  const bool nothing_to_do = depth <= 0 || hash.empty();
  const bool refused = !nothing_to_do && (!usable_user(user) || !usable_hash(hash));
  if (nothing_to_do || refused) {
    require(result == (refused ? -1 : 0), "wrong result for refused or empty input");
    require(fuzz::folder_entries(kFolder) == before, "refused input changed the folder");
    if (file_exists) require(fuzz::read_file(kHistory) == rest, "refused input changed the file");
    return 0;
  }
  require(result == 0, "recording failed");

  std::vector<std::string> expected_names = {"opasswd", "opasswd.lock"};
  if (file_exists) expected_names = {"opasswd", "opasswd.lock", "opasswd.old"};
  require(fuzz::folder_entries(kFolder) == expected_names, "unexpected files in the folder");
  if (file_exists) require(fuzz::read_file(kBackup) == rest, "backup is not the old file");
  require(fuzz::file_mode(kHistory) == 0600, "new file's mode");

  const std::optional<std::string> after = fuzz::read_file(kHistory);
  require(after.has_value(), "no history file after recording");
  const std::vector<Line> old_lines = classify(file_exists ? rest : std::string_view(), user);
  const std::vector<Line> new_lines = classify(*after, user);

  // Every other line, unchanged and in order.
  std::vector<const Line*> old_others, new_others, old_own, new_own;
  for (const Line& l : old_lines) (l.users ? old_own : old_others).push_back(&l);
  for (const Line& l : new_lines) (l.users ? new_own : new_others).push_back(&l);
  require(old_others.size() == new_others.size(), "another user's line lost or added");
  for (size_t i = 0; i < old_others.size(); ++i) {
    const std::string& was = old_others[i]->bytes;
    const std::string& is = new_others[i]->bytes;
    const bool old_last = old_others[i] == &old_lines.back() && was.back() != '\n';
    require(is == was || (old_last && is == was + "\n"), "another user's line changed");
  }

  // The user's lines.
  size_t accepted = 0;
  for (const Line* l : old_own) accepted += l->accepted;
  require(new_own.size() == (accepted > 0 ? accepted : 1), "wrong number of the user's lines");
  if (accepted == 0) require(&new_lines.back() == new_own.back(), "new entry not at the end");
  for (const Line* l : new_own) {
    require(l->accepted && l->has_list, "a line of the user does not parse");
    require(newest_of(l->hashes) == hash, "a line of the user does not end with the hash");
    bool carried = false;
    for (const Line* o : old_own) carried = carried || (o->accepted && o->bytes == l->bytes);
    if (carried) continue;
    require(l->bytes == user + ":" + std::to_string(l->count) + ":" + l->hashes + "\n",
            "a rewritten line of the user is not in the written form");
    require(l->count == elements(l->hashes) && l->count >= 1 && l->count <= depth,
            "a rewritten line's count is not its list's length within the depth");
  }

  require(libpasswd::check_old_pass(user.c_str(), hash.c_str(), 1) == -1,
          "the check does not find the recorded hash");
  return 0;
}
