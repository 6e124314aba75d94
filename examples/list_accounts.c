/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * Lists the first 256 accounts of the shadow file with their user id
 * and home, and whether each has a password or is locked; the hashes
 * themselves are not shown.
 *   list_accounts
 */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libpasswd.h>

int main(void) {
    int count = 256, i;
    passwd_shadow_record *records = calloc(256, sizeof *records);

    if (records == NULL || passwd_get_users(records, &count) != 0) {
        fprintf(stderr, "list_accounts: cannot read the shadow\n");
        free(records);
        return 1;
    }
    for (i = 0; i < count; ++i) {
        const char *hash = records[i].hash;
        struct passwd *account = passwd_user_lookup(records[i].name);

        if (account == NULL) {
            printf("%-16s (no account record)\n", records[i].name);
            continue;
        }
        printf("%-16s uid %-6u %-24s %s\n", records[i].name,
               (unsigned)account->pw_uid, account->pw_dir,
               hash[0] == '!'   ? "locked"
               : hash[0] == '$' ? "password"
                                : "no password");
        passwd_user_free(account);
    }
    /* The records hold the stored hashes: wipe them first. */
    explicit_bzero(records, (size_t)count * sizeof *records);
    free(records);
    return 0;
}
