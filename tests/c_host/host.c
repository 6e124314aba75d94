/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * A host that is not ours: plain C, the public header only, its own device services. It makes
 * a private mount namespace with a throw-away /etc, locks and unlocks an account through the
 * library and checks the shadow file.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "libpasswd.h"

/* Stands in for the device that normally hosts the library: it supplies the logging, process and
   folder functions the library calls, then drives one lock, unlock and failed-lock sequence from
   main. The order matters. The private namespace and the overlay on /etc must be in place before
   the fixture is written and before the library is called, so that all writes land in the scratch
   tmpfs. Results come back by two ways, the shadow file read from disk and this counter, which
   SYSLOG_message raises once per message. The exit code is 0 for success, 1 for failure and 77 for
   a skip. */
static int events;

int SYSLOG_flag_get(int module, int event_class) { return module == 42 && event_class >= 0; }
void SYSLOG_message(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "event %d: ", priority);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    ++events;
}
const char *lh_process_self_name_get(void) { return "c_host"; }
int32_t lh_process_self_pid_get(void) { return (int32_t)getpid(); }
int lh_dir_is_exist(const char *path) { struct stat st; return stat(path, &st) == 0 && S_ISDIR(st.st_mode); }
int lh_dir_create(const char *path, const void *options, int mode) { (void)options; return mkdir(path, (mode_t)mode); }
int lh_dir_chown_recursive(const char *path, uid_t uid, gid_t gid) { return lchown(path, uid, gid); }
/* Returns the full length of src even when the copy is cut, so a caller detects truncation by a
   result of at least size. With size 4, "abcdef" stores "abc" and returns 6; size 0 writes
   nothing. */
size_t strlcpy(char *dst, const char *src, size_t size) {
    size_t n = strlen(src);
    if (size != 0) {
        size_t k = n < size - 1 ? n : size - 1;
        memcpy(dst, src, k);
        dst[k] = '\0';
    }
    return n;
}

static int put(const char *path, const char *text) {
    FILE *f = fopen(path, "w");
    if (f == NULL) return -1;
    fputs(text, f);
    return fclose(f);
}

/* Opens the file anew on each call, so it sees what the library has just written. A file that
   cannot be opened counts as not found. */
static int shadow_starts_with(const char *line_prefix) {
    char line[512];
    int found = 0;
    FILE *f = fopen("/etc/shadow", "r");
    if (f == NULL) return 0;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, line_prefix, strlen(line_prefix)) == 0) found = 1;
    }
    fclose(f);
    return found;
}

int main(void) {
    if (geteuid() != 0) {
        const char *required = getenv("PASSWD_REQUIRE_SANDBOX");
        printf("skipped: needs root for a private mount namespace\n");
        /* PASSWD_REQUIRE_SANDBOX=1: not being able to run is a failure, not a skip. */
        return required != NULL && strcmp(required, "1") == 0 ? 1 : 77;
    }
    char scratch[] = "/tmp/c_host.XXXXXX";
    char upper[64], work[64], options[200];
    /* Making the mounts private must follow unshare and precede the new mounts; with shared
       propagation they would appear in the machine's own namespace too. */
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mkdtemp(scratch) == NULL || mount("tmpfs", scratch, "tmpfs", 0, NULL) != 0) {
        perror("sandbox");
        return 1;
    }
    /* An overlay needs its upper and work folders on one file system, which the tmpfs provides. */
    snprintf(upper, sizeof upper, "%s/u", scratch);
    snprintf(work, sizeof work, "%s/w", scratch);
    snprintf(options, sizeof options, "lowerdir=/etc,upperdir=%s,workdir=%s", upper, work);
    if (mkdir(upper, 0755) != 0 || mkdir(work, 0755) != 0 ||
        mount("overlay", "/etc", "overlay", 0, options) != 0) {
        perror("overlay");
        return 1;
    }
    if (put("/etc/libuser.conf", "[defaults]\nmodules = files shadow\ncreate_modules = files shadow\n") ||
        put("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\nop:x:1001:1001::/home/op:/bin/sh\n") ||
        put("/etc/shadow", "root:*:19000:0:99999:7:::\nop:$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1:19000:0:99999:7:::\n") ||
        put("/etc/group", "root:x:0:\nop:x:1001:\n") || put("/etc/gshadow", "root:*::\nop:!::\n")) {
        perror("fixture");
        return 1;
    }
    if (passwd_user_lock("op") != 0 || !shadow_starts_with("op:!")) {
        fprintf(stderr, "lock failed\n");
        return 1;
    }
    if (passwd_user_unlock("op") != 0 || !shadow_starts_with("op:$1$")) {
        fprintf(stderr, "unlock failed\n");
        return 1;
    }
    /* The counter is not reset before this call, so exactly 1 also shows that the successful lock
       and unlock logged nothing. */
    if (passwd_user_lock("nobody-here") != -1 || events != 1) {
        fprintf(stderr, "a missing account must fail with one event\n");
        return 1;
    }
    printf("c_host: locked and unlocked through the C interface\n");
    umount2("/etc", MNT_DETACH);
    umount2(scratch, MNT_DETACH);
    rmdir(scratch);
    return 0;
}
