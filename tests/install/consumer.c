/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* A program built against an installed libpasswd, as an integrator builds one. */
#include <stdio.h>

#include <libpasswd.h>

int main(void) {
    /* A null name is refused before anything is opened. */
    if (passwd_user_lock(NULL) != -1) return 1;
    if (shmem_init_err_t != 0) return 1;
    printf("consumer: linked against the installed libpasswd\n");
    return 0;
}
