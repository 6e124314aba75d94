// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io/file_lock.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace libpasswd {
namespace {

constexpr mode_t kLockMode = 0600;

// The lock descriptors this process holds open. An flock belongs to the open file description,
// which a child forked without exec shares: as long as the child keeps its copy of the
// descriptor, the lock stays held after the holder in the parent has closed its own, and a
// child that calls the library waits for a lock that it holds itself. The child handler closes
// every registered descriptor before the child goes on. A descriptor is registered under the
// mutex together with its open, and unregistered together with its close, so that a fork
// (whose prepare handler takes the mutex) never sees one that is open and not registered, nor a
// registered number that is closed already and may stand for another file.
pthread_mutex_t g_registry_mutex = PTHREAD_MUTEX_INITIALIZER;
std::vector<int>* g_registry = nullptr;  // made on the first registration, never freed
pthread_once_t g_handlers_once = PTHREAD_ONCE_INIT;

void before_fork() noexcept { (void)pthread_mutex_lock(&g_registry_mutex); }
void after_fork_in_parent() noexcept { (void)pthread_mutex_unlock(&g_registry_mutex); }
void after_fork_in_child() noexcept {
  // Only the forking thread runs here, holding the mutex; close is async-signal-safe, and
  // clear keeps the vector's storage.
  if (g_registry != nullptr) {
    for (const int fd : *g_registry) (void)close(fd);
    g_registry->clear();
  }
  (void)pthread_mutex_unlock(&g_registry_mutex);
}

void install_handlers() noexcept {
  (void)pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

class RegistryLock {
 public:
  RegistryLock() noexcept { (void)pthread_mutex_lock(&g_registry_mutex); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
  ~RegistryLock() { (void)pthread_mutex_unlock(&g_registry_mutex); }
};

// Opens `path` and registers the descriptor; -1 with errno set.
int open_registered(const char* path) noexcept {
  (void)pthread_once(&g_handlers_once, install_handlers);
  const RegistryLock guard;
  const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, kLockMode);
  if (fd < 0) return -1;
  try {
    if (g_registry == nullptr) g_registry = new std::vector<int>();
    g_registry->push_back(fd);
  } catch (...) {
    (void)close(fd);
    errno = ENOMEM;
    return -1;
  }
  return fd;
}

// Unregisters `fd` and closes it; errno stays as it was.
void close_registered(int fd) noexcept {
  const int saved = errno;
  {
    const RegistryLock guard;
    if (g_registry != nullptr) {
      for (auto it = g_registry->begin(); it != g_registry->end(); ++it) {
        if (*it == fd) {
          g_registry->erase(it);
          break;
        }
      }
    }
    (void)close(fd);
  }
  errno = saved;
}

// Root's, and readable and writable by root alone, through the descriptor; false with errno.
[[nodiscard]] bool make_private(int fd) noexcept {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if ((st.st_uid != 0 || st.st_gid != 0) && fchown(fd, 0, 0) != 0) return false;
  if ((st.st_mode & 07777) != kLockMode && fchmod(fd, kLockMode) != 0) return false;
  return true;
}

}  // namespace

bool FileLock::acquire(const char* lock_path) noexcept {
  release();
  const int fd = open_registered(lock_path);
  if (fd < 0) return false;
  if (!make_private(fd)) {
    close_registered(fd);
    return false;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close_registered(fd);
      return false;
    }
  }
  fd_ = fd;
  holder_ = static_cast<int>(getpid());
  path_ = lock_path;
#ifdef PASSWD_TSAN
  // The race detector knows mutexes, not flock: tell it that the holder before this one
  // is done with everything the lock guards.
  __tsan_acquire(const_cast<char*>(path_));
#endif
  return true;
}

int FileLock::holder_fd() const noexcept {
  return fd_ >= 0 && holder_ == static_cast<int>(getpid()) ? fd_ : -1;
}

void FileLock::release() noexcept {
  if (fd_ < 0) return;
#ifdef PASSWD_TSAN
  __tsan_release(const_cast<char*>(path_));
#endif
  // Closing the descriptor drops the flock; errno is kept for the caller's message. In a child
  // forked while this was held, the registry closed it already.
  if (holder_ == static_cast<int>(getpid())) close_registered(fd_);
  fd_ = -1;
}

}  // namespace libpasswd
