// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Files in a sandbox of ours: whole-file writes and reads, removal of a tree, folders made on the
// way, and the files every fixture starts from. Only write_base checks where it writes; the other
// writers leave that to their callers, whose own checks come first.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support::sandbox {

// The step of a whole-file write or read that failed, errno telling why.
enum class WriteStep { Done, Open, Write, Chmod, Close };
enum class ReadStep { Done, Open, Read };

// Writes `content` as the whole of `path`, made with `mode` when missing and given `mode` either
// way.
WriteStep write_whole(const std::string& path, std::string_view content, mode_t mode) noexcept;

// write_whole, throwing std::runtime_error("open PATH: <strerror>", likewise "write", "chmod",
// "close") when a step fails.
void write_or_throw(const std::string& path, std::string_view content, mode_t mode);

// Reads the whole of `path` into `out`; on a failed read, `out` holds what came before it.
ReadStep read_whole(const std::string& path, std::string& out);

// True when `path` names anything, a dangling link included.
bool exists(const std::string& path) noexcept;

// Removes `path` and what is below it, following no link.
void remove_tree(const std::string& path) noexcept;

// The names in `folder` but "." and "..", sorted; nothing when it cannot be opened.
std::optional<std::vector<std::string>> folder_entries(const std::string& folder);

// Makes each missing folder of the absolute `path` (mode 0755). False when one cannot be made,
// with its path in `failed`.
bool make_folders(const std::string& path, std::string& failed);

// The files every fixture of ours starts from: our libuser.conf, no backup or lock of the
// account files, no privilege-level file, /etc/skel with a profile and a file in a folder, and
// the history folder below /mnt. Refuses unless etc_is_private(); throws std::runtime_error
// ("mkdir /etc/skel: <strerror>") when a step fails.
void write_base();

}  // namespace support::sandbox
