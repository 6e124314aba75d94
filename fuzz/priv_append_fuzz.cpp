// SPDX-License-Identifier: LGPL-2.1-or-later
// The two steps account creation takes on the privilege-level file, on arbitrary files: the
// removal of stale lines of the name, then the append of its new line.
//
// Input: a line with the user, a line with the level (decimal), a line with the kind of
// /etc/users_priv_lvl, then its bytes. Without a line feed after the kind there is no file. The
// kind: "link" makes the path a symbolic link to a file with the bytes, "dangling" a link to
// nothing, "folder" a folder, anything else a plain file (mode 0600, so that a mode kept or
// given shows). Checked after each step:
// - the stale-line removal: without a line of the user (one that starts with "user:") the file
//   stays as it is, the same inode, not rewritten; with one, it is the rewrite to a negative
//   level: every other line byte for byte and in place, none of the user's, a file left without
//   lines removed, mode 0644; a file with a line without ':' fails and stays as it is;
// - the append: to a plain file, exactly its old bytes, a line feed when they end without one,
//   and "user:level\n", mode kept; without a file, a new one of that line alone, mode 0644; a
//   link or a folder in the file's place fails and nothing changes, the link's target neither;
// - neither leaves a temporary file, nor a log line with a control character.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "privilege/priv_level.hpp"

namespace {

using fuzz::require;

constexpr char kPrivFile[] = "/etc/users_priv_lvl";
constexpr char kPrivTemp[] = "/etc/users_priv_lvl.tmp";
constexpr char kPrivLock[] = "/etc/users_priv_lvl.lock";
constexpr char kLinkTarget[] = "/etc/users_priv_lvl.target";

enum class Kind { None, Plain, Link, Dangling, Folder };

Kind kind_of(bool exists, const std::string& text) {
  if (!exists) return Kind::None;
  if (text == "link") return Kind::Link;
  if (text == "dangling") return Kind::Dangling;
  if (text == "folder") return Kind::Folder;
  return Kind::Plain;
}

void reset() {
  require(fuzz::inside_private_namespace(), "refusing to remove files outside the namespace");
  for (const char* path : {kPrivFile, kPrivTemp, kPrivLock, kLinkTarget}) fuzz::remove_tree(path);
}

struct Snapshot {
  bool exists = false;
  mode_t type = 0;
  ino_t inode = 0;
  int mode = -1;
  std::optional<std::string> bytes;  // of the file, or of the link's target
  std::optional<std::string> target_bytes;
};

Snapshot snapshot() {
  Snapshot s;
  struct stat st;
  if (lstat(kPrivFile, &st) == 0) {
    s.exists = true;
    s.type = st.st_mode & S_IFMT;
    s.inode = st.st_ino;
    s.mode = static_cast<int>(st.st_mode & 07777);
    if (S_ISREG(st.st_mode)) s.bytes = fuzz::read_file(kPrivFile);
  }
  s.target_bytes = fuzz::read_file(kLinkTarget);
  return s;
}

bool same(const Snapshot& a, const Snapshot& b) {
  return a.exists == b.exists && a.type == b.type && a.inode == b.inode && a.mode == b.mode &&
         a.bytes == b.bytes && a.target_bytes == b.target_bytes;
}

// What the rewrite to a negative level makes of `bytes`: the lines of other accounts (the text
// before the first ':' is not `user`), or nothing when a line has no ':'.
std::optional<std::string> without_user(std::string_view bytes, const std::string& user) {
  std::string kept;
  for (const std::string& line : fuzz::split_lines(bytes)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    if (line.compare(0, colon, user) != 0) kept += line;
  }
  return kept;
}

bool has_line_of(std::string_view bytes, const std::string& user) {
  for (const std::string& line : fuzz::split_lines(bytes)) {
    if (line.compare(0, user.size(), user) == 0 && line.size() > user.size() &&
        line[user.size()] == ':') {
      return true;
    }
  }
  return false;
}

void check_common() {
  require(!fuzz::read_file(kPrivTemp), "the temporary file remains");
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
}

// The stale-line removal; the file as it is afterwards.
void check_stale(Kind kind, const Snapshot& before, int result, std::string_view bytes,
                 const std::string& user) {
  const Snapshot after = snapshot();
  check_common();
  if (kind != Kind::Plain || !has_line_of(bytes, user)) {
    // Nothing to do without a file or a line of the user. A folder cannot be read; a link is
    // read, but the rewrite refuses it. Nothing changes either way.
    const int expected = kind == Kind::Folder                                 ? -1
                         : kind == Kind::Link && has_line_of(bytes, user) ? -1
                                                                              : 0;
    require(result == expected, "the stale-line removal's result");
    require(same(before, after), "the stale-line removal changed a file without the user's line");
    if (kind == Kind::None || kind == Kind::Dangling) {
      require(!fuzz::read_file(kPrivLock), "a lock file was made");
    }
    return;
  }
  const std::optional<std::string> expected = without_user(bytes, user);
  if (!expected) {
    require(result == -1, "a line without ':' is not refused");
    require(same(before, after), "a refused rewrite changed the file");
    return;
  }
  require(result == 0, "the stale-line removal failed");
  if (expected->empty()) {
    require(!after.exists, "a file without lines remains");
    return;
  }
  require(after.bytes == *expected, "the removal changed another line, or kept the user's");
  require(after.mode == 0644, "the rewritten file's mode");
}

void check_append(const Snapshot& before, int result, const std::string& user,
                  int level) {
  const Snapshot after = snapshot();
  check_common();
  const std::string line = user + ":" + std::to_string(level) + "\n";
  if (!before.exists) {
    require(result == 0, "the append to no file failed");
    require(after.bytes == line && after.mode == 0644, "the new file is not the line alone");
    return;
  }
  if (before.type != S_IFREG) {
    require(result == -1, "the append through a link or into a folder succeeded");
    require(same(before, after), "a failed append changed something");
    return;
  }
  require(result == 0, "the append failed");
  const std::string& old = *before.bytes;
  const std::string expected = old + (old.empty() || old.back() == '\n' ? "" : "\n") + line;
  require(after.bytes == expected, "the append is not the old bytes and the line");
  require(after.inode == before.inode && after.mode == before.mode,
          "the append replaced the file or changed its mode");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string user, level_text, kind_text;
  if (!fuzz::take_line(rest, user) || !fuzz::take_line(rest, level_text)) return 0;
  const Kind kind = kind_of(fuzz::take_line(rest, kind_text), kind_text);
  const int level = fuzz::parse_int(level_text);
  user.resize(std::strlen(user.c_str()));

  reset();
  switch (kind) {
    case Kind::None:
      break;
    case Kind::Plain:
      fuzz::write_file(kPrivFile, rest, 0600);
      break;
    case Kind::Link:
      fuzz::write_file(kLinkTarget, rest, 0600);
      [[fallthrough]];
    case Kind::Dangling:
      require(symlink(kLinkTarget, kPrivFile) == 0, "cannot make the link");
      break;
    case Kind::Folder:
      require(mkdir(kPrivFile, 0755) == 0, "cannot make the folder");
      break;
  }

  Snapshot before = snapshot();
  const int stale = libpasswd::remove_stale_priv_lvl(user.c_str());
  check_stale(kind, before, stale, rest, user);

  before = snapshot();
  const int appended = libpasswd::passwd_add_user_priv_lvl(user.c_str(), level);
  check_append(before, appended, user, level);
  return 0;
}
