// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io/record_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace libpasswd {
namespace {

bool set_lock(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // With a start of 0, a length of 0 covers the whole file, however far it grows.
  lock.l_len = 0;
  while (fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Monotonic, so that setting the system clock neither shortens nor stretches a wait.
long long now_ms() noexcept {
  struct timespec ts {};
  (void)clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool RecordLock::take(const char* path, int timeout_ms) noexcept {
  if (fd_.get() < 0) {
    fd_.reset(open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd_.get() < 0) return false;
  }
  const long long deadline = now_ms() + timeout_ms;
  // From 1 ms up to 32 ms between tries: a holder of this lock changes a file or two.
  long pause_ns = 1000000;
  for (;;) {
    if (set_lock(fd_.get(), F_WRLCK)) return true;
    // POSIX allows either errno for a lock held by another process; any other error ends the wait
    // at once.
    if (errno != EACCES && errno != EAGAIN) return false;
    // Checked only after a failed try, so a timeout of 0 still makes one attempt.
    if (now_ms() >= deadline) {
      errno = EAGAIN;
      return false;
    }
    const struct timespec pause {0, pause_ns};
    (void)nanosleep(&pause, nullptr);
    if (pause_ns < 32000000) pause_ns *= 2;
  }
}

}  // namespace libpasswd
