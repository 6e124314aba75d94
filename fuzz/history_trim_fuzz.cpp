// SPDX-License-Identifier: LGPL-2.1-or-later
// Trimming the history file to a depth, on arbitrary file contents.
//
// Input: a line with the depth (decimal), then the bytes of the history file. Without a line
// feed after the depth there is no history file. Checked after each trim:
// - a depth of 0 or less removes the file and its backup; without a file nothing is made;
// - otherwise the trim succeeds, leaves no temporary file and keeps the old file as the backup;
// - every line of the result is "user:count:list\n" exactly as the entry parser reads it back,
//   with a count no higher than the depth;
// - the entries are those of the old file that parse, in their order, each with its user and
//   a list that is the old one (when its count was within the depth) or a suffix of it;
// - a second trim to the same depth gives the same bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

struct Entry {
  std::string user;
  int count = 0;
  std::string hashes;  // "" also for an entry without a list
};

// The entries of `bytes` that the library accepts, in order; `canonical` tells whether every
// line is one and written exactly as trimming writes it.
std::vector<Entry> entries_of(std::string_view bytes, bool* canonical) {
  std::vector<Entry> out;
  if (canonical != nullptr) *canonical = true;
  for (const std::string& line : fuzz::split_lines(bytes)) {
    std::string copy = line;
    char* text = libpasswd::significant_text(copy.data());
    libpasswd::HistoryEntry entry;
    const bool accepted =
        text != nullptr && libpasswd::parse_entry(text, entry) == libpasswd::kEntryAccepted;
    if (!accepted) {
      if (canonical != nullptr) *canonical = false;
      continue;
    }
    Entry e{entry.user, entry.count, entry.hashes != nullptr ? entry.hashes : ""};
    if (canonical != nullptr &&
        line != e.user + ":" + std::to_string(e.count) + ":" + e.hashes + "\n") {
      *canonical = false;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool is_element_suffix(const std::string& list, const std::string& suffix) {
  if (suffix.size() > list.size()) return false;
  const size_t at = list.size() - suffix.size();
  return list.compare(at, std::string::npos, suffix) == 0 && (at == 0 || list[at - 1] == ',');
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({kFolder});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string depth_text;
  const bool file_exists = fuzz::take_line(rest, depth_text);
  if (!file_exists) depth_text.assign(rest);
  const int depth = fuzz::parse_int(depth_text);

  fuzz::empty_folder(kFolder);
  if (file_exists) fuzz::write_file(kHistory, rest, 0600);

  const int result = libpasswd::clear_old_pass(depth);
  require(result == 0, "trimming failed");
  const std::vector<std::string> names = fuzz::folder_entries(kFolder);
  if (depth <= 0 || !file_exists) {
    require(!fuzz::read_file(kHistory) && !fuzz::read_file(kBackup), "history left or made");
    require(names.empty() || names == std::vector<std::string>{"opasswd.lock"},
            "unexpected files in the folder");
    return 0;
  }
  require(names == (std::vector<std::string>{"opasswd", "opasswd.lock", "opasswd.old"}),
          "unexpected files in the folder");
  require(fuzz::read_file(kBackup) == rest, "backup is not the old file");

  const std::optional<std::string> trimmed = fuzz::read_file(kHistory);
  require(trimmed.has_value(), "no history file after trimming");
  bool canonical = false;
  const std::vector<Entry> now = entries_of(*trimmed, &canonical);
  require(canonical, "a trimmed line is not an entry in the written form");
  const std::vector<Entry> was = entries_of(rest, nullptr);
  require(now.size() == was.size(), "an entry lost or added");
  for (size_t i = 0; i < now.size(); ++i) {
    require(now[i].user == was[i].user, "an entry moved or changed its user");
    require(now[i].count <= depth, "a count above the depth");
    if (was[i].count <= depth) {
      require(now[i].count == was[i].count && now[i].hashes == was[i].hashes,
              "an entry within the depth changed");
    } else {
      require(now[i].count == depth && is_element_suffix(was[i].hashes, now[i].hashes),
              "a cut entry is not the newest part of the old one");
    }
  }

  require(libpasswd::clear_old_pass(depth) == 0, "second trim failed");
  require(fuzz::read_file(kHistory) == trimmed, "a second trim changed the file");
  return 0;
}
