// SPDX-License-Identifier: LGPL-2.1-or-later
// write, read and flock as the library binds them in a test binary (io_faults.hpp). The C library's streams write
// through an internal call of their own, which is not seen here.
#include "io_faults.hpp"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "real_function.hpp"

namespace {

std::atomic<bool> g_armed{false};

}  // namespace

void io_faults::arm(const std::string& function, rec::Fault fault) {
  rec::arm(function, fault);
  g_armed = true;
}

extern "C" ssize_t write(int fd, const void* data, size_t length) {
  static auto* const real = rec::real<decltype(write)>("write");
  if (!g_armed.load(std::memory_order_relaxed)) return real(fd, data, length);
  rec::Fault fault;
  if (rec::fires("write", &fault)) {
    errno = fault.code != 0 ? fault.code : EIO;
    return -1;
  }
  if (rec::fires("short_write", &fault)) {
    const size_t taken = static_cast<size_t>(fault.code);
    if (taken == 0) return 0;
    return real(fd, data, length < taken ? length : taken);
  }
  return real(fd, data, length);
}

// Armed as "read", the next read reads nothing and fails with the fault's code.
extern "C" ssize_t read(int fd, void* data, size_t length) {
  static auto* const real = rec::real<decltype(read)>("read");
  if (!g_armed.load(std::memory_order_relaxed)) return real(fd, data, length);
  rec::Fault fault;
  if (rec::fires("read", &fault)) {
    errno = fault.code != 0 ? fault.code : EIO;
    return -1;
  }
  return real(fd, data, length);
}

// Armed as "flock", the next flock fails with the fault's code (EINTR: a signal came while it
// waited).
extern "C" int flock(int fd, int operation) {
  static auto* const real = rec::real<decltype(flock)>("flock");
  if (!g_armed.load(std::memory_order_relaxed)) return real(fd, operation);
  rec::Fault fault;
  if (rec::fires("flock", &fault)) {
    errno = fault.code != 0 ? fault.code : EIO;
    return -1;
  }
  return real(fd, operation);
}
