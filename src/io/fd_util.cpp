// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io/fd_util.hpp"

#include <errno.h>
#include <unistd.h>

namespace libpasswd {

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) {
    const int saved = errno;
    (void)close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

// The object gives the descriptor up before the close, so its destructor cannot close the same
// number again even when this close fails.
bool UniqueFd::close_checked() noexcept { return close(release()) == 0; }

bool write_all(int fd, const void* data, size_t length) noexcept {
  const char* next = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = write(fd, next, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write that takes nothing sets no errno, and retrying it could loop forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    next += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace libpasswd
