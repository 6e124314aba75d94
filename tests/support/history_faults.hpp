// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Faults for the history tests that the system makes for real (a small file system, a thread
// that lacks the file-access override), and a rename that fails when armed:
// rec::arm("rename", {.code = EXDEV}).

#include <string>

namespace history_faults {

// Mounts a tmpfs of `bytes` (rounded to pages) over `dir`, inside the test's own namespace.
// The next sandbox::reset() takes it away with /mnt. False with errno set on failure.
bool mount_small_tmpfs(const std::string& dir, long bytes);

// Writes to a new file `path` until its file system is full. False when it never filled up.
bool fill_up(const std::string& path);

// While it lives, the calling thread acts as root without the right to read, write or search
// what its mode does not allow it (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH leave its effective
// set). ok() is false when the capabilities could not be changed.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride();
  ~WithoutFileAccessOverride();
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  unsigned saved_effective_[2] = {0, 0};
};

}  // namespace history_faults
