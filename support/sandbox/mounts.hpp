// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The mounts every sandbox of ours is made of (the test harness, the benchmarks, the fuzzers and
// passwdctl --sandbox): a mount namespace of the process's own, an overlay on /etc whose changes
// live in a folder of the sandbox, and tmpfs mounts. Each step does one thing and says whether it
// worked, errno telling why not; the callers word their own messages and add what is theirs.

#include <string>

namespace support::sandbox {

// The step of entering that failed (step_text names them in this order).
enum class EnterStep { Done, NotRoot, Unshare, MakePrivate };

// Moves this process into a mount namespace of its own in which every mount is private, so that
// nothing mounted from then on reaches the machine's namespace. Runs before any thread exists.
// NotRoot (errno EPERM) when the process does not run as root; each caller says why it needs to.
EnterStep enter_mount_namespace() noexcept;

// "unshare(CLONE_NEWNS)", "make / private": the step as the harnesses name it.
const char* step_text(EnterStep step) noexcept;

// True when this process's mount namespace is not init's.
bool own_mount_namespace() noexcept;
bool is_overlay(const char* path) noexcept;
bool is_tmpfs(const char* path) noexcept;

// True when this process runs in a mount namespace of its own with an overlay on /etc: the
// least every writer of ours checks before it writes below /etc.
bool etc_is_private() noexcept;

// Makes the overlay's upper and work folders, `root`/upper and `root`/work (mode 0755), in an
// existing `root`.
bool make_overlay_folders(const std::string& root);

// Mounts an overlay on /etc with the machine's /etc as its lower layer and `upper` and `work` as
// given: paths, or /proc/self/fd/N of folders opened and checked before.
bool mount_etc_overlay(const std::string& upper, const std::string& work);
// The same with the folders of make_overlay_folders(root).
bool mount_etc_overlay_in(const std::string& root);

// A tmpfs on `path` with the mount options `options`.
bool mount_tmpfs(const char* path, const char* options = "mode=0755") noexcept;

// A tmpfs on `path` when it is a folder, hiding what it holds from this namespace; true as well
// when it is none.
bool hide_folder(const char* path) noexcept;

// The step of making a scratch folder that failed (step_text names them in this order).
enum class ScratchStep { Done, MakeFolder, Mount };

// A folder below /tmp made by mkdtemp from `pattern` (ending in XXXXXX), with a tmpfs of mode
// 0700 on it that only this namespace sees; its name in `path`. On failure no folder is left.
ScratchStep make_scratch(const char* pattern, std::string& path);

// "mkdtemp below /tmp", "tmpfs on the scratch folder": the step as the harnesses name it.
const char* step_text(ScratchStep step) noexcept;

// At exit: the overlay on /etc and the mount on /mnt detached, and a scratch folder's tmpfs
// detached and the folder (the machine's) removed.
void unmount_etc_and_mnt() noexcept;
void remove_scratch(const std::string& path) noexcept;

}  // namespace support::sandbox
