#include "device.hpp"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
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

uid_t g_owner;
gid_t g_group;

int chown_entry(const char* path, const struct stat*, int, struct FTW*) noexcept {
  // lchown changes a symbolic link itself; nftw with FTW_PHYS never descends through one, so
  // a link in a user's home cannot hand that user files outside it.
  return lchown(path, g_owner, g_group) == 0 ? 0 : -1;
}

}  // namespace

int dir_chown_recursive(const char* path, uid_t uid, gid_t gid) noexcept {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  g_owner = uid;
  g_group = gid;
  return nftw(path, chown_entry, 16, FTW_PHYS) == 0 ? 0 : -1;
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
