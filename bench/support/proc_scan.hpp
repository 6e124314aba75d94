// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The running-process check of a deletion on its own (accounts/processes.hpp), so that its cost
// can be timed beside the deletion's, and the number of processes it had to read.

#include <sys/types.h>

namespace bench {

// The library's own check: the first process whose user ids include `uid`, or 0 for none.
pid_t process_of(id_t uid) noexcept;

// The number of processes in /proc now, for the report.
int processes_seen() noexcept;

}  // namespace bench
