#pragma once

// An exclusive lock on a lock file beside a file that the library rewrites, held for the
// lifetime of the object. Rewrites of one file, in any thread or process, hold it from before
// they open the old file until after their rename, so no rewrite is based on a version that
// another is about to replace. The shadow lock (lckpwdf) is not used for this: libuser's files
// module takes and releases it itself, and glibc refuses it twice in one process.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace libpasswd {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  ~FileLock() { release(); }

  // Opens (creating it with mode 0600 when missing) and locks `lock_path`, waiting for other
  // holders. False with errno set when the lock file cannot be opened or locked.
  [[nodiscard]] bool acquire(const char* lock_path) noexcept {
    release();
    const int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int saved = errno;
        (void)close(fd);
        errno = saved;
        return false;
      }
    }
    fd_ = fd;
    return true;
  }

  [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }

  void release() noexcept {
    if (fd_ < 0) return;
    // Closing the descriptor drops the flock; errno is kept for the caller's message.
    const int saved = errno;
    (void)close(fd_);
    fd_ = -1;
    errno = saved;
  }

 private:
  int fd_ = -1;
};

}  // namespace libpasswd
