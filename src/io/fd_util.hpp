// SPDX-License-Identifier: LGPL-2.1-or-later
// Owners of descriptors and streams, and the loop that writes a whole buffer.
#pragma once

#include <dirent.h>
#include <stddef.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace libpasswd {

// A descriptor that closes itself; errno stays as it was.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  // Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, and holds `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor and tells whether the close succeeded (errno says why not).
  [[nodiscard]] bool close_checked() noexcept;

 private:
  int fd_;
};

// Closes a stream of the C library, for std::unique_ptr.
struct CloseFile {
  void operator()(FILE* file) const noexcept { (void)std::fclose(file); }
};
using UniqueFile = std::unique_ptr<FILE, CloseFile>;

// Closes a folder stream (and the descriptor it holds), for std::unique_ptr.
struct CloseDir {
  void operator()(DIR* dir) const noexcept { (void)closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, CloseDir>;

// Writes all `length` bytes of `data`, again after a signal. False on failure, with errno set
// (EIO when a write took nothing).
[[nodiscard]] bool write_all(int fd, const void* data, size_t length) noexcept;

}  // namespace libpasswd
