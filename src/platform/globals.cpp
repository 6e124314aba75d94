// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

// Defined for the host, which owns its meaning; the library never touches it.
extern "C" {
int shmem_init_err_t = 0;
}
