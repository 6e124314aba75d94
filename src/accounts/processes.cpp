// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/processes.hpp"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/fd_util.hpp"

namespace libpasswd {

pid_t process_of(id_t uid) noexcept {
  const UniqueDir proc(opendir("/proc"));
  if (!proc) return 0;
  pid_t first = 0;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || (first != 0 && pid >= first)) continue;
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    const UniqueFile status(std::fopen(path, "re"));
    if (!status) continue;
    char line[256];
    while (std::fgets(line, sizeof line, status.get()) != nullptr) {
      // A process that has ended, and waits for its parent to collect it, runs nothing.
      char state = '\0';
      if (std::sscanf(line, "State: %c", &state) == 1 && state == 'Z') break;
      if (std::strncmp(line, "Uid:", 4) != 0) continue;
      // "Uid:\t1002\t1002\t1002\t1002": the real, effective, saved and file-system ids.
      const char* p = line + 4;
      for (int i = 0; i < 4; ++i) {
        char* next = nullptr;
        const unsigned long id = std::strtoul(p, &next, 10);
        if (next == p) break;
        if (id == static_cast<unsigned long>(uid)) {
          first = static_cast<pid_t>(pid);
          break;
        }
        p = next;
      }
      break;
    }
  }
  return first;
}

}  // namespace libpasswd
