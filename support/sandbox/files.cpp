// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sandbox/files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "history/history_file.hpp"
#include "io/fd_util.hpp"
#include "sandbox/libuser_conf.hpp"
#include "sandbox/mounts.hpp"

namespace support::sandbox {
namespace {

using libpasswd::kHistoryFolder;

// The reason is read from errno, so `ok` has to come from the call that set it last.
void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// close may overwrite errno, and the caller needs the reason of the step that failed first.
WriteStep close_failed(int fd, WriteStep step) noexcept {
  const int saved = errno;
  (void)close(fd);
  errno = saved;
  return step;
}

// The failed step as the harnesses' messages name it.
const char* step_word(WriteStep step) noexcept {
  // Indexed by the enumerator's value, so the order must follow WriteStep; "written" only fills
  // the slot of Done, which write_or_throw never looks up.
  static constexpr const char* kWords[] = {"written", "open", "write", "chmod", "close"};
  return kWords[static_cast<int>(step)];
}

}  // namespace

WriteStep write_whole(const std::string& path, std::string_view content, mode_t mode) noexcept {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return WriteStep::Open;
  if (!libpasswd::write_all(fd, content.data(), content.size())) {
    return close_failed(fd, WriteStep::Write);
  }
  if (fchmod(fd, mode) != 0) return close_failed(fd, WriteStep::Chmod);
  return close(fd) == 0 ? WriteStep::Done : WriteStep::Close;
}

void write_or_throw(const std::string& path, std::string_view content, mode_t mode) {
  const WriteStep step = write_whole(path, content, mode);
  if (step != WriteStep::Done) must(false, std::string(step_word(step)) + " " + path);
}

ReadStep read_whole(const std::string& path, std::string& out) {
  out.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadStep::Open;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      (void)close(fd);
      errno = saved;
      return ReadStep::Read;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  (void)close(fd);
  return ReadStep::Done;
}

bool exists(const std::string& path) noexcept {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) noexcept {
  (void)nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) {
        // FTW_DEPTH hands over a folder after its contents, as FTW_DP, when rmdir can succeed.
        // FTW_PHYS reports a link itself, so unlink removes the link and not its target. A
        // non-zero result ends the walk, leaving the rest in place.
        return type == FTW_DP ? rmdir(p) : unlink(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::optional<std::vector<std::string>> folder_entries(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool make_folders(const std::string& path, std::string& failed) {
  for (size_t i = 1; i <= path.size(); ++i) {
    // Acts only at a '/' or at the end: "/mnt/a" gives "/mnt" at i = 4 and "/mnt/a" at i = 6.
    // Starting from 1 passes over the leading slash.
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      const int saved = errno;
      failed = prefix;
      errno = saved;
      return false;
    }
  }
  return true;
}

void write_base() {
  // Writing below /etc or /mnt outside a namespace of our own would change the machine.
  if (!etc_is_private()) throw std::runtime_error("refusing to write outside the sandbox");
  write_or_throw("/etc/libuser.conf", kSandboxLibuserConf, 0644);
  for (const char* stale : {"/etc/passwd-", "/etc/shadow-", "/etc/group-", "/etc/gshadow-",
                            "/etc/users_priv_lvl", "/etc/users_priv_lvl.tmp",
                            "/etc/users_priv_lvl.lock", "/etc/.pwd.lock"}) {
    (void)unlink(stale);
  }
  // The old tree has to go first, because the mkdir below treats an existing folder as an error.
  remove_tree("/etc/skel");
  must(mkdir("/etc/skel", 0755) == 0, "mkdir /etc/skel");
  write_or_throw("/etc/skel/.profile", "# operator profile\n", 0644);
  must(mkdir("/etc/skel/.config", 0755) == 0, "mkdir /etc/skel/.config");
  write_or_throw("/etc/skel/.config/clish", "prompt=device\n", 0644);
  std::string failed;
  must(make_folders(kHistoryFolder, failed), "mkdir " + failed);
}

}  // namespace support::sandbox
