// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The running-process check of a deletion on its own: the same walk over /proc as the library's
// (accounts/delete.cpp, process_of), which the library keeps to itself, made here line for line
// so that its cost can be timed beside the deletion's.

#include <sys/types.h>

namespace bench {

// The first process (by id) whose real, effective, saved or file-system user id is `uid`, or 0
// for none: every /proc/<pid>/status read up to its "Uid:" line.
pid_t process_of(id_t uid) noexcept;

// The number of processes the last walk read, for the report.
int processes_seen() noexcept;

}  // namespace bench
