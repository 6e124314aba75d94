/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Gives the account NAME the password from the first line of
 * standard input, unless its password history holds it already; the
 * new hash is then recorded, keeping the 5 newest.
 *   change_password NAME < password
 * Exits 0 when changed, 1 when refused or failed, with the reason.
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <string.h>

#include <libpasswd.h>

int main(int argc, char **argv) {
    char password[256], hash[256];
    int hashed;

    if (argc != 2 || !fgets(password, sizeof password, stdin)) {
        fprintf(stderr, "usage: change_password NAME < password\n");
        return 2;
    }
    password[strcspn(password, "\n")] = '\0';
    /* The history holds hashes: each is compared with the password
     * hashed with that hash's own setting. */
    /* A history that could not be read answers "new" with a reason:
     * nothing was compared, so the password is refused too. */
    if (passwd_check_old_pass(argv[1], password, 0) != 0 ||
        passwd_last_error() != PASSWD_E_NONE) {
        explicit_bzero(password, sizeof password);
        if (passwd_last_error() == PASSWD_E_REPEATED)
            fprintf(stderr,
                    "change_password: %s used this password "
                    "before; choose another\n",
                    argv[1]);
        else
            fprintf(stderr, "change_password: %s\n",
                    passwd_strerror(passwd_last_error()));
        return 1;
    }
    hashed = passwd_encrypt_password_sha512(password, NULL, hash,
                                            (int)sizeof hash);
    explicit_bzero(password, sizeof password);
    if (hashed != 0 || memchr(hash, '\0', sizeof hash) == NULL ||
        passwd_set_user_password(argv[1], hash, 5) != 0) {
        fprintf(stderr,
                "change_password: the password of %s could "
                "not be set: %s\n",
                argv[1], passwd_strerror(passwd_last_error()));
        return 1;
    }
    printf("password of %s changed\n", argv[1]);
    return 0;
}
