// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace passwd_device {

bool class_enabled(const char* classes, int event_class) noexcept {
  if (classes == nullptr) return true;
  const char* p = classes;
  while (*p != '\0') {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(p, &end, 10);
    if (end == p) {
      ++p;  // skip a separator or stray character
      continue;
    }
    if (errno == 0 && value == event_class) return true;
    p = end;
  }
  return false;
}

int flag_get(int /*module*/, int event_class) noexcept {
  // Callers read errno after asking; keep it as it was.
  const int saved = errno;
  const bool enabled = class_enabled(std::getenv(kClassesVariable), event_class);
  errno = saved;
  return enabled ? 1 : 0;
}

void message(int priority, const char* format, va_list args) noexcept {
  const int saved = errno;
  va_list copy;
  va_copy(copy, args);
  char small[512];
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) {
    errno = saved;
    return;
  }
  std::string text;
  try {
    if (static_cast<size_t>(needed) < sizeof small) {
      text.assign(small, static_cast<size_t>(needed));
    } else {
      text.resize(static_cast<size_t>(needed));
      std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
  } catch (...) {
    errno = saved;
    return;
  }
  syslog(priority, "%s", text.c_str());
  const char* to_stderr = std::getenv(kStderrVariable);
  if (to_stderr != nullptr && std::strcmp(to_stderr, "1") == 0) {
    std::fprintf(stderr, "event[%d]: %s\n", priority, text.c_str());
  }
  errno = saved;
}

const char* process_name() noexcept { return program_invocation_short_name; }

int32_t process_id() noexcept { return static_cast<int32_t>(getpid()); }

int dir_is_exist(const char* path) noexcept {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {

int make_one(const char* path, mode_t mode) noexcept {
  if (mkdir(path, mode) == 0) return 0;
  if (errno == EEXIST && dir_is_exist(path) != 0) return 0;
  return -1;
}

}  // namespace

int dir_create(const char* path, const lh_dir_options* options, int mode) noexcept {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const mode_t bits = static_cast<mode_t>(mode) & 07777;
  if (options != nullptr && options->make_parents != 0) {
    std::string prefix;
    try {
      prefix = path;
    } catch (...) {
      errno = ENOMEM;
      return -1;
    }
    for (size_t i = 1; i < prefix.size(); ++i) {
      if (prefix[i] != '/') continue;
      prefix[i] = '\0';
      if (make_one(prefix.c_str(), bits) != 0) return -1;
      prefix[i] = '/';
    }
  }
  if (make_one(path, bits) != 0) return -1;
  // mkdir applies the umask; the caller asked for exactly these bits.
  return chmod(path, bits) == 0 ? 0 : -1;
}

namespace {

// A folder's descriptor for the walk, O_NOFOLLOW: a link there fails with ELOOP, anything but a
// folder with ENOTDIR (O_DIRECTORY refuses it before opening a device or a FIFO).
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Changes the owner of everything in the folder `fd` (which it takes over), then of its
// subfolders, each opened by name relative to its parent's descriptor. The owner of the home
// may rename what is in it at any moment: a name is opened once and its descriptor used from
// then on, and a name that is not a folder when it is opened (a link, a file, or a folder just
// swapped for a link) is changed itself with AT_SYMLINK_NOFOLLOW, never followed. So nothing
// outside the home is reached, whatever is swapped in. 0, or -1 after the first failure.
int chown_below(int fd, uid_t uid, gid_t gid) noexcept {
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    (void)close(fd);
    return -1;
  }
  int result = 0;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    const int sub = openat(dirfd(dir), name, kFolderFlags);
    if (sub >= 0) {
      if (fchown(sub, uid, gid) != 0) {
        (void)close(sub);
        result = -1;
        break;
      }
      if (chown_below(sub, uid, gid) != 0) {
        result = -1;
        break;
      }
    } else if (errno == ENOTDIR || errno == ELOOP) {
      if (fchownat(dirfd(dir), name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT) {
        result = -1;
        break;
      }
    } else if (errno != ENOENT) {  // gone since readdir: nothing left to change
      result = -1;
      break;
    }
    errno = 0;
  }
  if (result == 0 && errno != 0) result = -1;  // readdir failed
  (void)closedir(dir);
  return result;
}

}  // namespace

int dir_chown_recursive(const char* path, uid_t uid, gid_t gid) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  const int fd = open(path, kFolderFlags);
  if (fd < 0) {
    // A home that is a link or a file is changed itself, as nothing below it is the account's.
    if (errno != ENOTDIR && errno != ELOOP) return -1;
    return fchownat(AT_FDCWD, path, uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
  }
  if (fchown(fd, uid, gid) != 0) {
    const int saved = errno;
    (void)close(fd);
    errno = saved;
    return -1;
  }
  return chown_below(fd, uid, gid);
}

size_t bounded_copy(char* dst, const char* src, size_t size) noexcept {
  const size_t length = std::strlen(src);
  if (size != 0) {
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return length;
}

}  // namespace passwd_device
