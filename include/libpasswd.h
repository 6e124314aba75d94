/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * libpasswd: local operator accounts of the device.
 *
 * Every function is synchronous and keeps no state between calls. Account operations change the
 * account database through libuser only; results are negative on failure, the text of the reason
 * goes to the system log or the device event log, and passwd_last_error() gives the calling
 * thread the reason as a code. Strings passed in stay the caller's. A null pointer where the comment does not allow one gives the function's failure
 * result and touches nothing; the account operations then write a PTR_IS_NULL line. Texts from
 * the caller appear in log lines with each control character written as \xNN. See README.md for
 * the files each function touches and what callers must serialise.
 */
#ifndef LIBPASSWD_H
#define LIBPASSWD_H

#include <pwd.h>

/*
 * The header is C89 and C++98 and later. No function throws: from C++11 on the declarations say
 * so (noexcept); C++98 has no such keyword, and its throw() would be a deprecated form later.
 */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define PASSWD_NOEXCEPT noexcept
#else
#define PASSWD_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define PASSWD_EXPORT __attribute__((visibility("default")))

/* Aging value that leaves its field of the account record unchanged (the most negative int). */
#define PASSWD_AGING_UNCHANGED (-2147483647 - 1)

/* One account of the shadow file as passwd_get_users() lists it. */
typedef struct passwd_shadow_record {
    char name[2048]; /* account name, null-terminated, at most 2047 characters */
    char hash[2048]; /* stored password field, null-terminated, at most 2047 characters */
} passwd_shadow_record;

/* The DES key and initialisation vector of the buffer cipher, set when the library is built. */
PASSWD_EXPORT extern unsigned char pk[8];
PASSWD_EXPORT extern unsigned char pi[8];
/* Defined for the host; the library never reads or writes it. Initialised to 0. */
PASSWD_EXPORT extern int shmem_init_err_t;

/* ---- Account creation and deletion ---------------------------------------------------------- */

/*
 * Creates the account `username` (or updates it when it exists already) with primary group
 * "nogroup", an empty GECOS field, `shell` (null or "" gives "/usr/bin/clish"), the pre-hashed
 * password `encrypted`, membership in "admin" and in the `groups_count` groups of `groups`, a
 * history entry (depth `history_depth`), a home directory below /mnt/config/home when
 * `create_homedir` is non-zero and a privilege line when `priv_lvl` > 0. An existing account
 * gets the shell, and with `create_homedir` the home path, written to its record before its home
 * is made. A failed creation of a new account is rolled back; an existing one is never removed.
 * Returns 0 or -1. -1 before anything is done for a null `username` or `encrypted`, an empty
 * `encrypted`, a name that is empty, "." or "..", starts with '+' or '-', holds only digits or
 * holds '/', '%', ':', ',', white space or a control character, a `shell` with ':' or white
 * space, and an existing account of UID 0. `groups` may be null when `groups_count` is 0.
 */
PASSWD_EXPORT int passwd_add_user_with_groups(const char *username, const char *encrypted,
                                              const char *shell, int history_depth,
                                              int create_homedir, int priv_lvl,
                                              const char *const *groups,
                                              unsigned int groups_count) PASSWD_NOEXCEPT;

/* passwd_add_user_with_groups() without further groups. Returns 0 or -1. */
PASSWD_EXPORT int passwd_add_user(const char *username, const char *encrypted, const char *shell,
                                  int history_depth, int create_homedir,
                                  int priv_lvl) PASSWD_NOEXCEPT;

/*
 * Deletes the account `username` with its privilege lines, its group memberships and its home
 * directory. The password history is kept. Returns 0 or -1 (also for a null `username`). -1
 * before anything changes for a name that is empty or starts with '+' or '-', an account of
 * UID 0, and an account whose UID a running process still has. A -1 with PASSWD_E_PARTIAL:
 * the account is gone, its privilege level or its home stayed.
 */
PASSWD_EXPORT int passwd_delete_user(const char *username) PASSWD_NOEXCEPT;

/* ---- Passwords, locking, groups, aging ------------------------------------------------------ */

/*
 * Stores the pre-hashed password `new_encrypted` unchanged for `username`, then records it in
 * the history with depth `history_depth`. Returns 0 or -1; -1 before anything is done for a null
 * argument or an empty `new_encrypted` (an empty field would let anyone in).
 */
PASSWD_EXPORT int passwd_set_user_password(const char *username, const char *new_encrypted,
                                           int history_depth) PASSWD_NOEXCEPT;

/*
 * Locks the account `user`: libuser puts "!!" in front of its password field. Returns 0 or -1
 * (also for a null `user`).
 */
PASSWD_EXPORT int passwd_user_lock(const char *user) PASSWD_NOEXCEPT;

/*
 * Unlocks the account `user`, removing every leading '!' (so it also undoes `passwd -l`); refused
 * when unlocking would leave it without a password. Returns 0 or -1 (also for a null `user`).
 */
PASSWD_EXPORT int passwd_user_unlock(const char *user) PASSWD_NOEXCEPT;

/*
 * Adds `username` to the member list of the existing group `groupname`. Returns 0 or -1; -1 for
 * a null argument and for a member name that is empty or holds ':', ',', white space or a
 * control character.
 */
PASSWD_EXPORT int passwd_add_user_to_group(const char *username,
                                           const char *groupname) PASSWD_NOEXCEPT;

/*
 * Sets the last-change day (days since 1970-01-01) and the maximum lifetime (days) of the
 * password of `user`. PASSWD_AGING_UNCHANGED leaves a field as it is; passing it for both is an
 * error, and so is any other value below -1 (-1 empties the field). Returns 0 or -1 (also for a
 * null `user`).
 */
PASSWD_EXPORT int passwd_set_last_change_lifetime_password(const char *user, int last_change,
                                                           int lifetime) PASSWD_NOEXCEPT;
/* passwd_set_last_change_lifetime_password(user, last_change, PASSWD_AGING_UNCHANGED). */
PASSWD_EXPORT int passwd_set_last_change_password(const char *user,
                                                  int last_change) PASSWD_NOEXCEPT;
/* passwd_set_last_change_lifetime_password(user, PASSWD_AGING_UNCHANGED, lifetime). */
PASSWD_EXPORT int passwd_set_lifetime_password(const char *user, int lifetime) PASSWD_NOEXCEPT;

/* ---- Password history ----------------------------------------------------------------------- */

/*
 * Tells whether `password` repeats a hash recorded for `user`: -1 when it does, 0 when not (also
 * when there is no history). With `prehashed` non-zero, `password` is a hash compared as it is.
 * A null `user` or `password` gives -1, so that the password is refused. passwd_last_error()
 * tells PASSWD_E_REPEATED from PASSWD_E_INVALID, and gives a 0 PASSWD_E_HISTORY_FILE or
 * PASSWD_E_NOMEM when the history could not be read whole: nothing, or not all, was compared.
 */
PASSWD_EXPORT int passwd_check_old_pass(const char *user, const char *password,
                                        int prehashed) PASSWD_NOEXCEPT;

/*
 * Records `hash` as the newest hash of `user`, keeping at most `depth` hashes. Returns 0, -1 on
 * failure, -2 when memory runs out; the history file is unchanged on failure. A null or empty
 * `hash` (or a `depth` below 1) is nothing to record: 0. Otherwise a null `user` gives -1.
 */
PASSWD_EXPORT int passwd_save_old_pass(const char *user, const char *hash,
                                       int depth) PASSWD_NOEXCEPT;

/* Cuts every history entry to `depth` hashes; 0 or less removes the history. 0, -1 or -2. */
PASSWD_EXPORT int passwd_clear_old_pass(int depth) PASSWD_NOEXCEPT;

/* ---- Hashing and verification --------------------------------------------------------------- */

/*
 * Hashes `password` with MD5-crypt and a fresh salt (null `salt`), or with the caller's complete
 * setting `salt` (which then decides the method). Copies the hash into `out` with strncpy
 * semantics over `out_size` bytes (no terminator when it does not fit). Returns 0, or -1 with
 * `out` untouched (also for a null `password` or `out`).
 */
PASSWD_EXPORT int passwd_encrypt_password_md5(const char *password, const char *salt, char *out,
                                              int out_size) PASSWD_NOEXCEPT;
/* As passwd_encrypt_password_md5(), with SHA-512-crypt for a fresh salt. */
PASSWD_EXPORT int passwd_encrypt_password_sha512(const char *password, const char *salt,
                                                 char *out, int out_size) PASSWD_NOEXCEPT;

/*
 * Verifies `password` against the shadow entry of `username`: 1 match, 0 no match, -1 a null
 * argument, -2 no shadow entry, -3 hashing failed (passwd_last_error(): PASSWD_E_NO_PASSWORD
 * for a locked, disabled or empty stored field).
 */
PASSWD_EXPORT int passwd_validate_password(const char *username,
                                           const char *password) PASSWD_NOEXCEPT;

/* ---- Buffer cipher -------------------------------------------------------------------------- */

/*
 * DES in CFB-64 mode under pk and pi: `length` bytes of `in` into `out` (at least `length`
 * bytes). Returns 0, or -1 with `out` untouched when the key cannot be used (a weak key), for a
 * negative `length`, and for a null `in` or `out` with a `length` above 0.
 */
PASSWD_EXPORT int passwd_des_encrypt(const unsigned char *in, unsigned char *out,
                                     long length) PASSWD_NOEXCEPT;
PASSWD_EXPORT int passwd_des_decrypt(const unsigned char *in, unsigned char *out,
                                     long length) PASSWD_NOEXCEPT;

/* ---- Privilege levels ----------------------------------------------------------------------- */

/*
 * Rewrites every line of `user` in /etc/users_priv_lvl with `level`, or removes them all when
 * `level` is negative. Returns 0 (also when there is no file) or -1 (also for a null `user`).
 */
PASSWD_EXPORT int passwd_change_user_priv_lvl(const char *user, int level) PASSWD_NOEXCEPT;

/* ---- Enumeration and lookup ----------------------------------------------------------------- */

/*
 * Fills `records` with the accounts of /etc/shadow, at most *count of them, and stores the
 * number filled in *count. Returns 0, -1 for a null `records` or `count` or a negative count,
 * -2 when the shadow lock cannot be taken or the file cannot be opened.
 */
PASSWD_EXPORT int passwd_get_users(passwd_shadow_record *records, int *count) PASSWD_NOEXCEPT;

/*
 * Returns a copy of the account record of `username` (pw_passwd is null), or null when there is
 * no such account or `username` is null. Release it with passwd_user_free(), which ignores null.
 */
PASSWD_EXPORT struct passwd *passwd_user_lookup(const char *username) PASSWD_NOEXCEPT;
PASSWD_EXPORT void passwd_user_free(struct passwd *user) PASSWD_NOEXCEPT;

/* ---- Reasons (since 1.1) -------------------------------------------------------------------- */

/*
 * The reason for the result of a call, one value per failure; the values stay as they are from
 * one release to the next. docs/errors.md and passwd_last_error(3) say which failure of which
 * function gives which.
 */
enum passwd_error {
    PASSWD_E_NONE = 0,         /* success, or a negative answer: no match, not in the history */
    PASSWD_E_INVALID = 1,      /* an argument is refused: null, empty, a refused name, hash, shell
                                  or value */
    PASSWD_E_NO_USER = 2,      /* no such account */
    PASSWD_E_NO_GROUP = 3,     /* no such group */
    PASSWD_E_PROTECTED = 4,    /* the account has UID 0: it is the system's, and not created or
                                  deleted here */
    PASSWD_E_IN_USE = 5,       /* a process still runs with the account's UID */
    PASSWD_E_NO_PASSWORD = 6,  /* the account has no usable password: locked, disabled or none */
    PASSWD_E_REPEATED = 7,     /* the password is in the account's history */
    PASSWD_E_BUSY = 8,         /* another program held the account files' lock throughout the
                                  wait */
    PASSWD_E_STORAGE = 9,      /* a file of the account database could not be opened, read,
                                  written or synced */
    PASSWD_E_DATABASE = 10,    /* the account database (libuser) refused or failed */
    PASSWD_E_HOME = 11,        /* the home directory could not be made or given to the account */
    PASSWD_E_PRIV_FILE = 12,   /* the privilege-level file could not be read, written or
                                  replaced */
    PASSWD_E_HISTORY_FILE = 13, /* the password history could not be read, written or
                                   replaced */
    PASSWD_E_KEY = 14,         /* the cipher's key is weak or not configured */
    PASSWD_E_SALT = 15,        /* no fresh salt could be made: the random source failed */
    PASSWD_E_NOMEM = 16,       /* out of memory */
    PASSWD_E_PARTIAL = 17      /* partly done: the call made its change but a part of it stayed
                                  undone (the account is gone, its home or level stayed) */
};

/*
 * The reason for the result of the calling thread's last call of any other exported function:
 * PASSWD_E_NONE after a success and after a negative answer, otherwise a value of enum
 * passwd_error. Every exported function but these two sets it; it is the thread's own.
 */
PASSWD_EXPORT int passwd_last_error(void) PASSWD_NOEXCEPT;

/*
 * A fixed English text for `code`; never null. A value that is no code of enum passwd_error gets
 * a text that says so. Leaves the thread's last error as it is.
 */
PASSWD_EXPORT const char *passwd_strerror(int code) PASSWD_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* LIBPASSWD_H */
