#include "sandbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox/libuser_conf.hpp"

namespace bench {
namespace {

constexpr long kOverlayMagic = 0x794c7630;
constexpr long kTmpfsMagic = 0x01021994;
constexpr char kDiskVariable[] = "PASSWD_BENCH_DISK";
constexpr char kDiskMarker[] = "/mnt/.passwd-bench-disk";

// The tmpfs below /tmp that holds the overlay's upper and work folders. The folder is the
// machine's; the mount on it exists only in the namespace. With PASSWD_BENCH_DISK, a folder of
// that disk instead, which also holds what /mnt shows.
std::string g_scratch;
bool g_on_disk = false;

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

ino_t ns_inode(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

bool fs_is(const char* path, long magic) {
  struct statfs st;
  return statfs(path, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

// Removes a tree below the scratch folder (not below /etc or /mnt, so without the check).
void remove_tree_unchecked(const std::string& path) {
  (void)nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) {
        return type == FTW_DP ? rmdir(p) : unlink(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

bool say(const char* what) {
  std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
  return false;
}

}  // namespace

// At exit: the mounts go with the namespace, the files of a disk folder are removed by name.
static void remove_scratch() {
  (void)umount2("/etc", MNT_DETACH);
  (void)umount2("/mnt", MNT_DETACH);
  if (g_on_disk) {
    for (const char* sub : {"/upper", "/work", "/mnt"}) remove_tree_unchecked(g_scratch + sub);
    return;
  }
  (void)umount2(g_scratch.c_str(), MNT_DETACH);
  (void)rmdir(g_scratch.c_str());
}

bool enter_sandbox() {
  if (geteuid() != 0) {
    errno = EPERM;
    return say("the benchmarks change accounts and need root");
  }
  if (unshare(CLONE_NEWNS) != 0) return say("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return say("make / private");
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
    for (const char* sub : {"/upper", "/work", "/mnt"}) remove_tree_unchecked(g_scratch + sub);
  } else {
    char scratch[] = "/tmp/passwd-bench.XXXXXX";
    if (mkdtemp(scratch) == nullptr) return say("mkdtemp below /tmp");
    g_scratch = scratch;
    if (mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") != 0) {
      (void)rmdir(scratch);
      return say("tmpfs on the scratch folder");
    }
  }
  std::atexit(remove_scratch);
  const std::string upper = g_scratch + "/upper";
  const std::string work = g_scratch + "/work";
  if (mkdir(upper.c_str(), 0755) != 0 || mkdir(work.c_str(), 0755) != 0) return say("overlay folders");
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) return say("overlay on /etc");
  if (g_on_disk) {
    const std::string mnt = g_scratch + "/mnt";
    if (mkdir(mnt.c_str(), 0755) != 0) return say("the folder for /mnt");
    if (mount(mnt.c_str(), "/mnt", nullptr, MS_BIND, nullptr) != 0) return say("bind on /mnt");
    // Tells this namespace's /mnt from the machine's, which never holds it.
    const int fd = open(kDiskMarker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return say("the mark of a sandbox on a disk");
    (void)close(fd);
  } else if (mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) {
    return say("tmpfs on /mnt");
  }
  // The command-line tools that the comparison runs keep mail spools and login records there.
  for (const char* dir : {"/var/mail", "/var/log"}) {
    struct stat st;
    if (stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0) {
      return say(dir);
    }
  }
  return inside_sandbox();
}

bool inside_sandbox() {
  struct stat st;
  return ns_inode("/proc/self/ns/mnt") != ns_inode("/proc/1/ns/mnt") &&
         fs_is("/etc", kOverlayMagic) &&
         (fs_is("/mnt", kTmpfsMagic) || lstat(kDiskMarker, &st) == 0);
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
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  must(fd >= 0, "open " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    must(n > 0, "write " + path);
    done += static_cast<size_t>(n);
  }
  must(fchmod(fd, mode) == 0, "chmod " + path);
  must(close(fd) == 0, "close " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  require_sandbox();
  remove_tree_unchecked(path);
}

void reset_base() {
  require_sandbox();
  write_file("/etc/libuser.conf", kSandboxLibuserConf);
  for (const char* stale : {"/etc/passwd-", "/etc/shadow-", "/etc/group-", "/etc/gshadow-",
                            "/etc/users_priv_lvl", "/etc/users_priv_lvl.tmp",
                            "/etc/users_priv_lvl.lock", "/etc/.pwd.lock", "/etc/subuid",
                            "/etc/subgid"}) {
    (void)unlink(stale);
  }
  remove_tree("/etc/skel");
  must(mkdir("/etc/skel", 0755) == 0, "mkdir /etc/skel");
  write_file("/etc/skel/.profile", "# operator profile\n");
  must(mkdir("/etc/skel/.config", 0755) == 0, "mkdir /etc/skel/.config");
  write_file("/etc/skel/.config/clish", "prompt=device\n");
  remove_tree("/mnt/net_fs");
  remove_tree("/mnt/config");
  for (const char* dir : {"/mnt/net_fs", "/mnt/net_fs/mnt", "/mnt/net_fs/mnt/config",
                          "/mnt/net_fs/mnt/config/etc", "/mnt/config", "/mnt/config/home"}) {
    must(mkdir(dir, 0755) == 0, std::string("mkdir ") + dir);
  }
}

}  // namespace bench
