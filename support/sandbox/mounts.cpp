// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sandbox/mounts.hpp"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <vector>

namespace support::sandbox {
namespace {

constexpr long kOverlayMagic = 0x794c7630;
constexpr long kTmpfsMagic = 0x01021994;

ino_t ns_inode(const char* path) noexcept {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

// The mount namespace this process had before it entered its own; 0 before that. The machine's
// is otherwise that of process 1, which a process-id namespace of the tests makes their own.
ino_t g_machine_namespace = 0;

// A path that statfs cannot examine counts as not being of that type.
bool fs_is(const char* path, long magic) noexcept {
  struct statfs st;
  return statfs(path, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

}  // namespace

EnterStep enter_mount_namespace() noexcept {
  if (geteuid() != 0) {
    errno = EPERM;
    return EnterStep::NotRoot;
  }
  const ino_t before = ns_inode("/proc/self/ns/mnt");
  if (unshare(CLONE_NEWNS) != 0) return EnterStep::Unshare;
  g_machine_namespace = before;
  // Nothing mounted from here on propagates back to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return EnterStep::MakePrivate;
  }
  return EnterStep::Done;
}

const char* step_text(EnterStep step) noexcept {
  static constexpr const char* kTexts[] = {"entered", "not root", "unshare(CLONE_NEWNS)",
                                           "make / private"};
  return kTexts[static_cast<int>(step)];
}

bool own_mount_namespace() noexcept {
  const ino_t machine = g_machine_namespace != 0 ? g_machine_namespace : ns_inode("/proc/1/ns/mnt");
  return ns_inode("/proc/self/ns/mnt") != machine;
}

bool is_overlay(const char* path) noexcept { return fs_is(path, kOverlayMagic); }

bool is_tmpfs(const char* path) noexcept { return fs_is(path, kTmpfsMagic); }

bool etc_is_private() noexcept { return own_mount_namespace() && is_overlay("/etc"); }

bool make_overlay_folders(const std::string& root) {
  // An existing folder makes mkdir fail, so `root` must not hold either one yet.
  return mkdir((root + "/upper").c_str(), 0755) == 0 && mkdir((root + "/work").c_str(), 0755) == 0;
}

bool mount_etc_overlay(const std::string& upper, const std::string& work) {
  // The lower layer is /etc as this namespace sees it before the mount covers it. Overlayfs needs
  // the upper and work folders on the same file system.
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  return mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0;
}

bool mount_etc_overlay_in(const std::string& root) {
  return mount_etc_overlay(root + "/upper", root + "/work");
}

bool mount_tmpfs(const char* path, const char* options) noexcept {
  return mount("tmpfs", path, "tmpfs", 0, options) == 0;
}

bool hide_folder(const char* path) noexcept {
  struct stat st;
  // Evaluated left to right: a path that cannot be examined or is no folder returns true without
  // mounting.
  return stat(path, &st) != 0 || !S_ISDIR(st.st_mode) || mount_tmpfs(path);
}

ScratchStep make_scratch(const char* pattern, std::string& path) {
  // mkdtemp writes the final name over the X's, so it gets a writable copy, with one extra char
  // for the terminator.
  std::vector<char> name(pattern, pattern + std::char_traits<char>::length(pattern) + 1);
  if (mkdtemp(name.data()) == nullptr) return ScratchStep::MakeFolder;
  if (!mount_tmpfs(name.data(), "mode=0700")) {
    // rmdir may change errno, which must still explain the failed mount; `path` stays untouched on
    // this branch.
    const int saved = errno;
    (void)rmdir(name.data());
    errno = saved;
    return ScratchStep::Mount;
  }
  path = name.data();
  return ScratchStep::Done;
}

const char* step_text(ScratchStep step) noexcept {
  static constexpr const char* kTexts[] = {"made", "mkdtemp below /tmp",
                                           "tmpfs on the scratch folder"};
  return kTexts[static_cast<int>(step)];
}

void unmount_etc_and_mnt() noexcept {
  (void)umount2("/etc", MNT_DETACH);
  (void)umount2("/mnt", MNT_DETACH);
}

// The tmpfs is detached first, because rmdir refuses a folder that is a mount point here.
void remove_scratch(const std::string& path) noexcept {
  (void)umount2(path.c_str(), MNT_DETACH);
  (void)rmdir(path.c_str());
}

}  // namespace support::sandbox
