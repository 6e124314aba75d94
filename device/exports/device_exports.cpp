// SPDX-License-Identifier: LGPL-2.1-or-later
// The C names of the device services, as libpasswd binds them at load time.
#include <cstdarg>

#include "device.hpp"

extern "C" {

// The module number is ignored: the class alone decides between 1 and 0, and errno is kept.
int SYSLOG_flag_get(int module, int event_class) {
  return passwd_device::flag_get(module, event_class);
}

void SYSLOG_message(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  passwd_device::message(priority, format, args);
  va_end(args);
}

const char* lh_process_self_name_get(void) { return passwd_device::process_name(); }

int32_t lh_process_self_pid_get(void) { return passwd_device::process_id(); }

int lh_dir_is_exist(const char* path) { return passwd_device::dir_is_exist(path); }

// A folder that already exists counts as success, yet its permission bits are still set to `mode`.
int lh_dir_create(const char* path, const lh_dir_options* options, int mode) {
  return passwd_device::dir_create(path, options, mode);
}

// Stops at the first failure, leaving owners already changed as they are.
int lh_dir_chown_recursive(const char* path, uid_t uid, gid_t gid) {
  return passwd_device::dir_chown_recursive(path, uid, gid);
}

// Returns the length of `src`, so a result of at least `size` means truncation: "abcdef" with size
// 4 stores "abc" and returns 6.
size_t strlcpy(char* dst, const char* src, size_t size) {
  return passwd_device::bounded_copy(dst, src, size);
}

}  // extern "C"
