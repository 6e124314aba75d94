// SPDX-License-Identifier: LGPL-2.1-or-later
// fsync as the library binds it in a test binary: armed as "fsync", the next call fails with
// EIO, as a disk that cannot write back would make it fail; otherwise the real one runs.
#include <errno.h>
#include <unistd.h>

#include "real_function.hpp"
#include "recorder.hpp"

extern "C" int fsync(int fd) {
  static auto* const real = rec::real<decltype(fsync)>("fsync");
  if (rec::fires("fsync")) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
