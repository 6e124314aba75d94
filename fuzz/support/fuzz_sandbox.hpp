// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the fuzzers share: the private mount namespace the file-based ones run in (a tmpfs on
// /mnt, an overlay over /etc whose changes stay in that tmpfs; of the pieces every sandbox of
// ours shares, support/sandbox/), file helpers that refuse to write outside it and fail the run
// where the others throw, and the small parsing of an input's header lines.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// Exit status of a fuzzer that cannot enter the namespace (not root, no mount namespaces;
// libFuzzer itself uses 1, 70 and 77); scripts/fuzz counts it as skipped.
inline constexpr int kUnavailable = 3;

// Enters the namespace and makes `folders` in it; called from LLVMFuzzerInitialize, before any
// thread exists. Exits with kUnavailable, saying why, when it cannot.
void enter_private_namespace(const std::vector<std::string>& folders);

// True when this process runs in a mount namespace of its own with a tmpfs on /mnt and the
// overlay on /etc.
bool inside_private_namespace();

// Prints `what` (and the context set last, when there is one) and aborts the run: the fuzzer
// records the input as a crash.
[[noreturn]] void fail(const char* what);
inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}
// What the input is doing, for the message of fail(): the step of a target that runs several.
void set_context(std::string text);
const std::string& get_context();

// Files; the writing ones fail the run outside the namespace.
void write_file(const std::string& path, std::string_view bytes, mode_t mode);
std::optional<std::string> read_file(const std::string& path);
// Removes `path` and what is below it, following no link.
void remove_tree(const std::string& path);
// Removes every entry of `folder` (files only).
void empty_folder(const std::string& folder);
// The names in `folder`, sorted.
std::vector<std::string> folder_entries(const std::string& folder);
// Permission bits of `path`, or -1.
int file_mode(const std::string& path);

// The lines of `bytes` as getline yields them: each with its line feed, the last one possibly
// without.
std::vector<std::string> split_lines(std::string_view bytes);

// Takes the text before the first line feed of `rest` into `line` and drops it and the line
// feed from `rest`. False (and nothing taken) when `rest` holds no line feed.
bool take_line(std::string_view& rest, std::string& line);

// The next line of `rest` into `line` and dropped from `rest`, the last one without a line feed
// too; false when `rest` is empty.
bool next_line(std::string_view& rest, std::string& line);

// The fields of a step line of an input: separated by one space each, with \xNN for the byte
// of hex value NN and \\ for a backslash.
std::vector<std::string> fields_of(std::string_view line);
// `text` with those escapes replaced.
std::string decoded(std::string_view text);

// A header line read as a decimal number, clamped to the range of int; 0 when it is none.
int parse_int(const std::string& text);

// How many system-log lines so far held a control character once rendered (quiet_syslog.cpp).
long log_lines_with_control_characters();

}  // namespace fuzz
