// SPDX-License-Identifier: LGPL-2.1-or-later
// The rewrite of the privilege-level file, on arbitrary file contents.
//
// Input: a line with the user, a line with the level (decimal), then the bytes of
// /etc/users_priv_lvl. Without a line feed after the level there is no file. Checked after
// each rewrite:
// - without a file nothing is made, not even the lock file;
// - a line without ':' (a blank one too) fails the rewrite and leaves the file as it was;
// - otherwise every line of another account (its text before the first ':' is not the user)
//   stays byte for byte and in its place, each of the user's lines becomes "user:level\n" or
//   goes when the level is negative, and a file left without lines is removed;
// - the rewritten file has mode 0644 and no temporary file remains.
#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "libpasswd.h"

namespace {

using fuzz::require;

constexpr char kPrivFile[] = "/etc/users_priv_lvl";
constexpr char kPrivTemp[] = "/etc/users_priv_lvl.tmp";
constexpr char kPrivLock[] = "/etc/users_priv_lvl.lock";

void remove_priv_files() {
  require(fuzz::inside_private_namespace(), "refusing to remove files outside the namespace");
  for (const char* path : {kPrivFile, kPrivTemp, kPrivLock}) {
    require(unlink(path) == 0 || errno == ENOENT, "cannot remove a privilege file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string user, level_text;
  if (!fuzz::take_line(rest, user)) return 0;
  const bool file_exists = fuzz::take_line(rest, level_text);
  if (!file_exists) level_text.assign(rest);
  const int level = fuzz::parse_int(level_text);
  user.resize(std::strlen(user.c_str()));

  remove_priv_files();
  if (file_exists) fuzz::write_file(kPrivFile, rest, 0600);

  const int result = passwd_change_user_priv_lvl(user.c_str(), level);
  require(!fuzz::read_file(kPrivTemp), "the temporary file remains");
  if (!file_exists) {
    require(result == 0, "a missing file is not a success");
    require(!fuzz::read_file(kPrivFile) && !fuzz::read_file(kPrivLock), "a file was made");
    return 0;
  }

  std::string expected;
  bool every_line_named = true;
  for (const std::string& line : fuzz::split_lines(rest)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      every_line_named = false;
      break;
    }
    if (line.compare(0, colon, user) != 0) {
      expected += line;
    } else if (level >= 0) {
      expected += user + ":" + std::to_string(level) + "\n";
    }
  }
  if (!every_line_named) {
    require(result == -1, "a line without ':' is not refused");
    require(fuzz::read_file(kPrivFile) == rest && fuzz::file_mode(kPrivFile) == 0600,
            "a refused rewrite changed the file");
    return 0;
  }
  require(result == 0, "the rewrite failed");
  const std::optional<std::string> after = fuzz::read_file(kPrivFile);
  if (expected.empty()) {
    require(!after, "a file without lines remains");
    return 0;
  }
  require(after == expected, "the rewrite changed another account's line, or not the user's");
  require(fuzz::file_mode(kPrivFile) == 0644, "the rewritten file's mode");
  return 0;
}
