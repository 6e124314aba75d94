// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <sys/types.h>

namespace libpasswd {

// The first process (by id) whose real, effective, saved or file-system user id is `uid`, or 0
// for none: every /proc/<pid>/status read up to its "Uid:" line. A process that ends while it is
// read is no longer one, nor is one that has ended and waits for its parent to collect it.
pid_t process_of(id_t uid) noexcept;

}  // namespace libpasswd
