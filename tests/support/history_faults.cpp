// SPDX-License-Identifier: LGPL-2.1-or-later
#include "history_faults.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "real_function.hpp"
#include "recorder.hpp"
#include "sandbox.hpp"

namespace history_faults {

bool mount_small_tmpfs(const std::string& dir, long bytes) {
  if (!sandbox::inside_private_namespace()) {
    errno = EPERM;
    return false;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool fill_up(const std::string& path) {
  if (!sandbox::inside_private_namespace()) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  bool full = false;
  // Ends after 1,048,576 blocks of 4096 bytes, 4 GiB, if the space never runs out. A short write
  // does not count as full: the next one has to report ENOSPC.
  for (int i = 0; i < (1 << 20) && !full; ++i) {
    const ssize_t n = write(fd, block.data(), block.size());
    full = n < 0 && errno == ENOSPC;
  }
  (void)close(fd);
  return full;
}

namespace {

// Version 3 of the interface splits the sets into two 32-bit words, hence two elements. Pid 0
// means the calling thread.
bool caps(bool set, __user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

constexpr unsigned bit(int cap) { return 1u << (cap % 32); }

}  // namespace

WithoutFileAccessOverride::WithoutFileAccessOverride() {
  __user_cap_data_struct data[2] = {};
  if (!caps(false, data)) return;
  saved_effective_[0] = data[0].effective;
  saved_effective_[1] = data[1].effective;
  // Both capabilities are below 32.
  data[0].effective &= ~(bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH));
  ok_ = caps(true, data);
}

WithoutFileAccessOverride::~WithoutFileAccessOverride() {
  if (!ok_) return;
  __user_cap_data_struct data[2] = {};
  // Read afresh, so that only the effective set goes back to its saved value and the other sets
  // stay as they are now.
  if (!caps(false, data)) std::abort();
  data[0].effective = saved_effective_[0];
  data[1].effective = saved_effective_[1];
  // A test binary that stayed without the override would fail later tests for no reason.
  if (!caps(true, data)) std::abort();
}

}  // namespace history_faults

// The library renames relative to the folder's descriptor. Forwards to the C library unless a
// test armed a fault: rec::arm("rename", {.code = EXDEV}).
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto* const real = rec::real<decltype(renameat)>("renameat");
  rec::Fault fault;
  if (rec::fires("rename", &fault)) {
    errno = fault.code != 0 ? fault.code : EXDEV;
    return -1;
  }
  return real(from_dir, from, to_dir, to);
}
