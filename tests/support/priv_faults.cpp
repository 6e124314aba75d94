// SPDX-License-Identifier: LGPL-2.1-or-later
// fsync as the library binds it in a test binary: armed as "fsync", the next call fails with
// EIO, as a disk that cannot write back would make it fail; otherwise the real one runs.
#include <dlfcn.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include "recorder.hpp"

extern "C" int fsync(int fd) {
  static auto* real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (real == nullptr) {
    std::fprintf(stderr, "priv_faults: no real fsync\n");
    std::abort();
  }
  if (rec::fires("fsync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
