/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Checks the password on the first line of standard input against
 * the shadow entry of NAME, as a login would.
 *   verify_password NAME < password
 * Exits 0 when it matches, 1 when not.
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <string.h>

#include <libpasswd.h>

int main(int argc, char **argv) {
    char password[256];
    int result;

    if (argc != 2 || !fgets(password, sizeof password, stdin)) {
        fprintf(stderr, "usage: verify_password NAME < password\n");
        return 2;
    }
    password[strcspn(password, "\n")] = '\0';
    result = passwd_validate_password(argv[1], password);
    explicit_bzero(password, sizeof password);
    switch (result) {
        case 1:
            printf("the password of %s matches\n", argv[1]);
            return 0;
        case 0:
            printf("the password of %s does not match\n", argv[1]);
            return 1;
        case -2:
            fprintf(stderr,
                    "verify_password: no shadow entry for %s\n",
                    argv[1]);
            return 1;
        default: /* -3: locked or disabled; no password matches */
            fprintf(stderr,
                    "verify_password: the password of %s cannot "
                    "be checked\n",
                    argv[1]);
            return 1;
    }
}
