// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sandbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox/files.hpp"
#include "sandbox/mounts.hpp"

namespace bench {
namespace {

namespace base = support::sandbox;

constexpr char kDiskVariable[] = "PASSWD_BENCH_DISK";
constexpr char kDiskMarker[] = "/mnt/.passwd-bench-disk";

// The tmpfs below /tmp that holds the overlay's upper and work folders. The folder is the
// machine's; the mount on it exists only in the namespace. With PASSWD_BENCH_DISK, a folder of
// that disk instead, which also holds what /mnt shows.
std::string g_scratch;
bool g_on_disk = false;

bool say(const char* what) {
  std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
  return false;
}

// Removes what a disk folder holds of a previous run (below the scratch folder, not below /etc
// or /mnt, so without the check).
void clear_disk_folder() {
  for (const char* sub : {"/upper", "/work", "/mnt"}) base::remove_tree(g_scratch + sub);
}

}  // namespace

// At exit: the mounts go with the namespace, the files of a disk folder are removed by name.
static void remove_scratch() {
  base::unmount_etc_and_mnt();
  if (g_on_disk) {
    clear_disk_folder();
    return;
  }
  base::remove_scratch(g_scratch);
}

bool enter_sandbox() {
  const base::EnterStep entered = base::enter_mount_namespace();
  if (entered == base::EnterStep::NotRoot) {
    return say("the benchmarks change accounts and need root");
  }
  if (entered != base::EnterStep::Done) return say(base::step_text(entered));
  const char* disk = std::getenv(kDiskVariable);
  if (disk != nullptr && *disk != '\0') {
    // The files on a real disk, where fsync costs what the device pays: the folder's own.
    struct stat st;
    if (stat(disk, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      errno = EINVAL;
      return say("PASSWD_BENCH_DISK must name a folder of root's that others may not write");
    }
    g_scratch = disk;
    g_on_disk = true;
    clear_disk_folder();
  } else {
    const base::ScratchStep made = base::make_scratch("/tmp/passwd-bench.XXXXXX", g_scratch);
    if (made != base::ScratchStep::Done) return say(base::step_text(made));
  }
  std::atexit(remove_scratch);
  if (!base::make_overlay_folders(g_scratch)) return say("overlay folders");
  if (!base::mount_etc_overlay_in(g_scratch)) return say("overlay on /etc");
  if (g_on_disk) {
    const std::string mnt = g_scratch + "/mnt";
    if (mkdir(mnt.c_str(), 0755) != 0) return say("the folder for /mnt");
    if (mount(mnt.c_str(), "/mnt", nullptr, MS_BIND, nullptr) != 0) return say("bind on /mnt");
    // Tells this namespace's /mnt from the machine's, which never holds it.
    const int fd = open(kDiskMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return say("the mark of a sandbox on a disk");
    (void)close(fd);
  } else if (!base::mount_tmpfs("/mnt")) {
    return say("tmpfs on /mnt");
  }
  // The command-line tools that the comparison runs keep mail spools and login records there.
  for (const char* dir : {"/var/mail", "/var/log"}) {
    if (!base::hide_folder(dir)) return say(dir);
  }
  return inside_sandbox();
}

bool inside_sandbox() {
  return base::etc_is_private() && (base::is_tmpfs("/mnt") || files_on_disk());
}

bool files_on_disk() {
  struct stat st;
  return lstat(kDiskMarker, &st) == 0;
}

void require_sandbox() {
  if (inside_sandbox()) return;
  std::fprintf(stderr, "refusing to write /etc or /mnt outside a private mount namespace\n");
  std::exit(2);
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  require_sandbox();
  base::write_or_throw(path, content, mode);
}

bool exists(const std::string& path) { return base::exists(path); }

void remove_tree(const std::string& path) {
  require_sandbox();
  base::remove_tree(path);
}

void reset_base() {
  require_sandbox();
  // Beside the base every fixture starts from: the subordinate-id files the comparison's
  // useradd writes, and what the previous fixture left below /mnt.
  for (const char* stale : {"/etc/subuid", "/etc/subgid"}) (void)unlink(stale);
  remove_tree("/mnt/net_fs");
  remove_tree("/mnt/config");
  base::write_base();
  for (const char* dir : {"/mnt/config", "/mnt/config/home"}) {
    if (mkdir(dir, 0755) != 0) {
      throw std::runtime_error(std::string("mkdir ") + dir + ": " + std::strerror(errno));
    }
  }
}

}  // namespace bench
