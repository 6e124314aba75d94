// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The removal of an account's home directory when the account is deleted: by descriptors, never
// following a link, never entering another mount, leaving a non-folder with more than one link
// as it is (each entry left gets a system-log line), and with a fixed number of descriptors
// whatever the depth (io/tree_walk.hpp).

#include <sys/types.h>

#include <string>

#include "io/tree_walk.hpp"

namespace libpasswd {

class HomeRemoval final : private TreeReport {
 public:
  // For the home of the account `username`, which the system-log lines name.
  explicit HomeRemoval(const char* username) noexcept : username_(username) {}

  // Removes the folder `home` (absolute, with no "." or ".." part) and everything in it; with
  // `owner` set, only a folder owned by *owner. True when nothing is left at the path, also
  // when nothing was there.
  [[nodiscard]] bool remove(const char* home, const uid_t* owner) noexcept;

  // Why the home is still there, after remove() returned false: the text that follows
  // "error removing home directory for user '%s': " in the deletion's event.
  [[nodiscard]] const char* reason() noexcept;

 private:
  void left(const char* path, TreeLeft why) noexcept override;
  void failed(const char* path, int error, bool moved) noexcept override;

  const char* const username_;
  const char* home_ = nullptr;
  TreeRemoval outcome_ = TreeRemoval::Removed;
  uid_t owner_ = 0;
  // The entry the failed step was on, and its errno.
  std::string failed_path_;
  int error_ = 0;
  bool moved_ = false;
  std::string reason_;
};

}  // namespace libpasswd
