// SPDX-License-Identifier: LGPL-2.1-or-later
// write, read and flock as the library binds them in a test binary (io_faults.hpp). The C
// library's streams write and read through internal calls of their own, which are not seen here.
#include "io_faults.hpp"

#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "real_function.hpp"

namespace {

std::atomic<bool> g_armed{false};

// Whether the call of `function` is to fail now, with errno set to the fault's code (EIO by
// default); never before a test of this binary armed one.
bool fails(const char* function) {
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  rec::Fault fault;
  if (!rec::fires(function, &fault)) return false;
  errno = fault.code != 0 ? fault.code : EIO;
  return true;
}

}  // namespace

void io_faults::arm(const std::string& function, rec::Fault fault) {
  rec::arm(function, fault);
  g_armed = true;
}

extern "C" ssize_t write(int fd, const void* data, size_t length) {
  static auto* const real = rec::real<decltype(write)>("write");
  if (fails("write")) return -1;
  rec::Fault fault;
  if (g_armed.load(std::memory_order_relaxed) && rec::fires("short_write", &fault)) {
    const size_t taken = static_cast<size_t>(fault.code);
    if (taken == 0) return 0;
    return real(fd, data, length < taken ? length : taken);
  }
  return real(fd, data, length);
}

extern "C" ssize_t read(int fd, void* data, size_t length) {
  static auto* const real = rec::real<decltype(read)>("read");
  return fails("read") ? -1 : real(fd, data, length);
}

extern "C" int flock(int fd, int operation) {
  static auto* const real = rec::real<decltype(flock)>("flock");
  return fails("flock") ? -1 : real(fd, operation);
}
