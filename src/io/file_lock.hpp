// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// An exclusive lock on a lock file beside a file that the library rewrites, held for the
// lifetime of the object. Rewrites of one file, in any thread or process, hold it from before
// they open the old file until after their rename, so no rewrite is based on a version that
// another is about to replace. The shadow lock (lckpwdf) is not used for this: libuser's files
// module takes and releases it itself, and glibc refuses it twice in one process.

#if defined(__SANITIZE_THREAD__)
#define PASSWD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PASSWD_TSAN 1
#endif
#endif
#ifdef PASSWD_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace libpasswd {

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  // Opens (creating it with mode 0600 when missing) and locks `lock_path`, waiting for other
  // holders. Each acquisition opens the file anew, so that the lock is one of its own open file
  // description: threads of one process exclude each other as processes do. The file is made
  // root's and 0600 through the descriptor before it is locked: a lock file that others may
  // open, they may lock too, and hold every call back. False with errno set when the lock file
  // cannot be opened, given to root or locked.
  //
  // The descriptor is known to the process's registry of lock descriptors from its open to its
  // close: a child forked meanwhile (without exec) closes it first thing, so that it neither
  // keeps the lock after the holder released it nor waits for itself when it calls the library.
  [[nodiscard]] bool acquire(const char* lock_path) noexcept;

  [[nodiscard]] bool held() const noexcept { return fd_ >= 0; }

  // The lock file's descriptor, for its holder to read and write the file: -1 unless this
  // process holds the lock (in a child forked meanwhile the number may name another file).
  [[nodiscard]] int holder_fd() const noexcept;

  void release() noexcept;

 private:
  int fd_ = -1;
  // The process that opened fd_: in a child forked meanwhile, the registry closed it already,
  // and the number may stand for another file of the child by now.
  int holder_ = -1;
  // The path's constant, which stands for the lock in the race detector's view.
  const char* path_ = nullptr;
};

}  // namespace libpasswd
