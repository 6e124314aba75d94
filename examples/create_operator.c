/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Creates the operator account NAME: a home below /mnt/config/home,
 * membership in "admin" (as every account gets) and in "users",
 * privilege level 15, a password history of 5, and the password from
 * the first line of standard input, hashed with SHA-512-crypt and a
 * fresh salt.
 *   create_operator NAME < password
 * Exits 0 when created, 2 for a refused name, 1 for another failure.
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <string.h>

#include <libpasswd.h>

int main(int argc, char **argv) {
    static const char *const groups[] = {"users"};
    char password[256], hash[256];
    struct passwd *account;
    int hashed;

    if (argc != 2 || !fgets(password, sizeof password, stdin)) {
        fprintf(stderr, "usage: create_operator NAME < password\n");
        return 2;
    }
    password[strcspn(password, "\n")] = '\0';
    hashed = passwd_encrypt_password_sha512(password, NULL, hash,
                                            (int)sizeof hash);
    explicit_bzero(password, sizeof password);
    /* Copied as strncpy copies: the hash must end in the buffer. */
    if (hashed != 0 || memchr(hash, '\0', sizeof hash) == NULL) {
        fprintf(stderr, "create_operator: cannot hash it\n");
        return 1;
    }
    /* Shell NULL: /usr/bin/clish. A failed creation is undone. */
    if (passwd_add_user_with_groups(argv[1], hash, NULL, 5, 1, 15,
                                    groups, 1) != 0) {
        /* The reason as a code; the system log has the details. */
        fprintf(stderr,
                "create_operator: %s could not be created: %s\n",
                argv[1], passwd_strerror(passwd_last_error()));
        /* A name or hash the library refuses is the caller's. */
        return passwd_last_error() == PASSWD_E_INVALID ? 2 : 1;
    }
    account = passwd_user_lookup(argv[1]);
    if (account == NULL) return 1;
    printf("created %s: uid %u, home %s, shell %s\n",
           account->pw_name, (unsigned)account->pw_uid,
           account->pw_dir, account->pw_shell);
    passwd_user_free(account);
    return 0;
}
