// SPDX-License-Identifier: LGPL-2.1-or-later
// fsync as the library binds it in a test binary: armed as "fsync(<path>)", the next sync of the
// file or folder at that path fails with EIO, as a disk that cannot write back would make it
// fail; armed as "fsync", the next sync of any. Otherwise the real one runs.
#include <errno.h>
#include <unistd.h>

#include <string>

#include "real_function.hpp"
#include "recorder.hpp"

namespace {

// The path the descriptor was opened with, as the kernel keeps it.
std::string path_of(int fd) {
  char link[64];
  (void)snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

extern "C" int fsync(int fd) {
  static auto* const real = rec::real<decltype(fsync)>("fsync");
  const int saved = errno;
  const bool fails = rec::fires("fsync(" + path_of(fd) + ")") || rec::fires("fsync");
  errno = saved;
  if (fails) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
