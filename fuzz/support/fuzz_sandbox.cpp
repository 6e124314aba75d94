// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fuzz_sandbox.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sandbox/files.hpp"
#include "sandbox/lines.hpp"
#include "sandbox/mounts.hpp"

namespace fuzz {
namespace {

namespace base = support::sandbox;

// The overlay's upper and work folders live in the namespace's own /mnt.
constexpr char kOverlayRoot[] = "/mnt/.etc-overlay";

// Set once the mounts are in place and never cleared. It isn't proof by itself:
// inside_private_namespace() also looks at the mounts each time.
bool g_entered = false;
std::string g_context;

// Ends with a plain exit status instead of the trap of fail(), so a machine that lacks the means
// isn't recorded as a crashing input. The message reads errno, so nothing that may change it
// belongs between the failed step and this call.
[[noreturn]] void unavailable(const char* step) {
  std::fprintf(stderr, "fuzz: cannot enter a private mount namespace (%s: %s)\n", step,
               std::strerror(errno));
  std::exit(kUnavailable);
}

}  // namespace

void enter_private_namespace(const std::vector<std::string>& folders) {
  const base::EnterStep entered = base::enter_mount_namespace();
  if (entered == base::EnterStep::NotRoot) unavailable("the file-based fuzzers need root");
  if (entered != base::EnterStep::Done) unavailable(base::step_text(entered));
  // The tmpfs has to come before the overlay, whose upper and work folders are made on it.
  if (!base::mount_tmpfs("/mnt")) unavailable("tmpfs on /mnt");
  if (mkdir(kOverlayRoot, 0700) != 0 || !base::make_overlay_folders(kOverlayRoot)) {
    unavailable("overlay folders");
  }
  if (!base::mount_etc_overlay_in(kOverlayRoot)) unavailable("overlay on /etc");
  // Has to precede the check below, which is false as long as the flag is.
  g_entered = true;
  if (!inside_private_namespace()) unavailable("checking the namespace");
  std::string failed;
  // Made last, so that a folder below /mnt or /etc lands in the private mounts.
  for (const std::string& folder : folders) {
    if (!base::make_folders(folder, failed)) unavailable("mkdir");
  }
}

bool inside_private_namespace() {
  return g_entered && base::etc_is_private() && base::is_tmpfs("/mnt");
}

void set_context(std::string text) { g_context = std::move(text); }
const std::string& get_context() { return g_context; }

void fail(const char* what) {
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  if (!g_context.empty()) std::fprintf(stderr, "fuzz: while %s\n", g_context.c_str());
  __builtin_trap();
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  require(inside_private_namespace(), "refusing to write outside the private namespace");
  // fail() doesn't return, so no failing case runs on into the next.
  switch (base::write_whole(path, bytes, mode)) {
    case base::WriteStep::Done:
      return;
    case base::WriteStep::Open:
      fail("cannot create an input file");
    case base::WriteStep::Write:
      fail("cannot write an input file");
    case base::WriteStep::Chmod:
    case base::WriteStep::Close:
      fail("cannot finish an input file");
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::string out;
  const base::ReadStep step = base::read_whole(path, out);
  // Any failed open gives nullopt, whatever its cause; a file that opens but can't be read to its
  // end fails the run.
  if (step == base::ReadStep::Open) return std::nullopt;
  require(step == base::ReadStep::Done, "cannot read a result file");
  return out;
}

void remove_tree(const std::string& path) {
  require(inside_private_namespace(), "refusing to remove files outside the namespace");
  base::remove_tree(path);
}

void empty_folder(const std::string& folder) {
  require(inside_private_namespace(), "refusing to remove files outside the private namespace");
  // The names are collected before the first unlink, so removing entries can't disturb the
  // listing. A subfolder makes unlink, and so the run, fail.
  for (const std::string& name : folder_entries(folder)) {
    const std::string path = folder + "/" + name;
    require(unlink(path.c_str()) == 0, "cannot empty the folder");
  }
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::optional<std::vector<std::string>> names = base::folder_entries(folder);
  require(names.has_value(), "cannot list the folder");
  return *std::move(names);
}

int file_mode(const std::string& path) {
  struct stat st;
  // stat follows links, so a link gives its target's bits. The mask keeps set-user-ID,
  // set-group-ID and sticky too, and -1 can't be mistaken for a mode.
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> split_lines(std::string_view bytes) {
  return base::split_lines(bytes, base::LineFeeds::Keep);
}

bool take_line(std::string_view& rest, std::string& line) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line.assign(rest.substr(0, end));
  rest.remove_prefix(end + 1);
  return true;
}

bool next_line(std::string_view& rest, std::string& line) {
  if (rest.empty()) return false;
  // "a\nb" gives "a", then "b" through this branch; "a\n" gives "a" alone, with no empty line
  // after it.
  if (!take_line(rest, line)) {
    line.assign(rest);
    rest = {};
  }
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Tested before \x, so an escaped backslash followed by x41 stays the text \x41 and doesn't
    // become A.
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
      // \x2F gives 2 * 16 + 15 = 47, a slash. An incomplete or malformed escape is copied as it
      // stands.
      out += static_cast<char>(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits first and decodes after, so \x20 puts a space inside a field. Two spaces in a row give an
// empty field, and an empty line gives one empty field.
std::vector<std::string> fields_of(std::string_view line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    out.push_back(
        decoded(line.substr(start, space == std::string_view::npos ? space : space - start)));
    if (space == std::string_view::npos) return out;
    start = space + 1;
  }
}

int parse_int(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  // strtoll saturates on overflow, so even longer numbers clamp to the right end: 3000000000 gives
  // INT_MAX. Text after the digits is ignored: "12ab" gives 12.
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace fuzz
