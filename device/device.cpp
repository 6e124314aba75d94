// SPDX-License-Identifier: LGPL-2.1-or-later
#include "device.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io/tree_walk.hpp"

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

__attribute__((format(printf, 2, 0))) void message(int priority, const char* format,
                                                   va_list args) noexcept {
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
      if (std::vsnprintf(text.data(), text.size() + 1, format, args) < 0) {
        errno = saved;
        return;
      }
    }
  } catch (...) {
    errno = saved;
    return;
  }
  syslog(priority, "%s", text.c_str());
  const char* to_stderr = std::getenv(kStderrVariable);
  if (to_stderr != nullptr && std::strcmp(to_stderr, "1") == 0) {
    // A copy for whoever watches standard error: a failed write loses nothing else.
    static_cast<void>(std::fprintf(stderr, "event[%d]: %s\n", priority, text.c_str()));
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

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder `name` in the folder `parent` (AT_FDCWD: where the process stands), made with
// `mode` when missing, opened. A name that is there already is used as it is, a link to a
// folder too, as mkdir -p does. -1 with errno set.
int make_one(int parent, const char* name, mode_t mode) noexcept {
  if (mkdirat(parent, name, mode) != 0 && errno != EEXIST) return -1;
  return openat(parent, name, kFolderFlags);
}

void close_keeping_errno(int fd) noexcept {
  if (fd < 0 || fd == AT_FDCWD) return;
  const int saved = errno;
  (void)close(fd);
  errno = saved;
}

}  // namespace

int dir_create(const char* path, const lh_dir_options* options, int mode) noexcept {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  const mode_t bits = static_cast<mode_t>(mode) & 07777;
  const bool parents = options != nullptr && options->make_parents != 0;
  std::string rest;
  try {
    rest = path;
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  // Each folder is made and opened relative to the descriptor of the one above it, and the
  // mode is set through the last one's descriptor: no name is looked up twice, so nothing
  // renamed meanwhile gets the mode.
  int parent = AT_FDCWD;
  if (rest[0] == '/') {
    parent = open("/", kFolderFlags);
    if (parent < 0) return -1;
  }
  size_t at = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    size_t next = end;
    while (next < rest.size() && rest[next] == '/') ++next;
    const bool last = next >= rest.size();
    if (at == end) break;  // "/" alone: nothing to make, only its mode to set
    rest[end] = '\0';
    const char* name = rest.c_str() + at;
    int fd;
    if (last || parents) {
      fd = make_one(parent, name, bits);
    } else {
      fd = openat(parent, name, kFolderFlags);
    }
    close_keeping_errno(parent);
    if (fd < 0) return -1;
    parent = fd;
    if (last) break;
    at = next;
  }
  // mkdir applies the umask; the caller asked for exactly these bits.
  const int changed = fchmod(parent, bits);
  close_keeping_errno(parent);
  return changed == 0 ? 0 : -1;
}

namespace {

constexpr char kLeftLinked[] =
    "lh_dir_chown_recursive: owner of %s left as it is: a file with more than one link";
constexpr char kLeftMount[] =
    "lh_dir_chown_recursive: %s left as it is: another file system is mounted there";

// Entries the owner walk leaves as they are go to the system log.
class ChownReport final : public libpasswd::TreeReport {
 public:
  void left(const char* path, libpasswd::TreeLeft why) noexcept override {
    syslog(LOG_WARNING, why == libpasswd::TreeLeft::HardLinked ? kLeftLinked : kLeftMount, path);
  }
  void failed(const char* /*path*/, int /*error*/, bool /*moved*/) noexcept override {}
};

}  // namespace

int dir_chown_recursive(const char* path, uid_t uid, gid_t gid) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // By descriptors, never following a link, on the home's own mount only, and with a fixed
  // number of descriptors whatever the depth (io/tree_walk.hpp).
  ChownReport report;
  return libpasswd::chown_tree(path, uid, gid, report);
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
