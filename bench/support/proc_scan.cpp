// SPDX-License-Identifier: LGPL-2.1-or-later
#include "proc_scan.hpp"

#include <dirent.h>

#include <cstdlib>

#include "accounts/processes.hpp"
#include "io/fd_util.hpp"

namespace bench {

pid_t process_of(id_t uid) noexcept { return libpasswd::process_of(uid); }

// The processes the check walks over: the entries of /proc named by a number, counted apart
// from the timed check, which is the library's and counts nothing.
int processes_seen() noexcept {
  const libpasswd::UniqueDir proc(opendir("/proc"));
  if (!proc) return 0;
  int count = 0;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    if (std::strtol(entry->d_name, &end, 10) > 0 && *end == '\0') ++count;
  }
  return count;
}

}  // namespace bench
