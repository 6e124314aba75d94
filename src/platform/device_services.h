/* SPDX-License-Identifier: LGPL-2.1-or-later */
/*
 * The services the library takes from the device platform: its event-log library, its utility
 * library and strlcpy. They are not among the library's link dependencies; the host process
 * provides them when it loads the library (device/ provides them where the platform is absent).
 */
#ifndef PASSWD_DEVICE_SERVICES_H
#define PASSWD_DEVICE_SERVICES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when messages of `event_class` of `module` are to be sent. Leaves errno alone. */
int SYSLOG_flag_get(int module, int event_class);
/* Renders `format` as printf does and records the text in the event log at `priority`. */
void SYSLOG_message(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* Name of the calling process; neither freed nor kept by the caller. */
const char *lh_process_self_name_get(void);
/* Id of the calling process. */
int32_t lh_process_self_pid_get(void);

/* Options of lh_dir_create(). */
typedef struct lh_dir_options {
    unsigned int make_parents; /* first flag: make missing parent directories too */
    unsigned int reserved[3];  /* kept clear */
} lh_dir_options;

/* Non-zero when `path` is an existing directory. */
int lh_dir_is_exist(const char *path);
/* 0 when `path` exists afterwards as a directory with the permission bits `mode`; else non-zero
   with errno set. */
int lh_dir_create(const char *path, const lh_dir_options *options, int mode);
/* 0 when `path` and everything below it on its own mount belong to `uid`:`gid` afterwards;
   symbolic links are changed themselves and never followed, a non-folder with more than one
   link is left as it is, another mount is never entered, and any depth is walked with a fixed
   number of descriptors. */
int lh_dir_chown_recursive(const char *path, uid_t uid, gid_t gid);

/* Bounded copy in the BSD sense: at most size - 1 bytes, always terminated; returns strlen(src). */
size_t strlcpy(char *dst, const char *src, size_t size);

#ifdef __cplusplus
}
#endif

#endif
