// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Our stand-in for the device's event-log and utility libraries, for hosts that run without the
// device platform (the command-line tool, the demo, the tests). The C names the library binds
// to are defined in exports/device_exports.cpp; the work is done here so that test doubles can
// forward to the same code.

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/device_services.h"

namespace passwd_device {

// Environment: PASSWD_EVENT_CLASSES, a comma-separated list of the enabled classes of module 42
// (unset: every class is enabled); PASSWD_EVENTS_STDERR=1 copies each event to standard error.
inline constexpr char kClassesVariable[] = "PASSWD_EVENT_CLASSES";
inline constexpr char kStderrVariable[] = "PASSWD_EVENTS_STDERR";

// Whether `event_class` is in the list `classes` (null: every class is enabled).
bool class_enabled(const char* classes, int event_class) noexcept;
int flag_get(int module, int event_class) noexcept;
void message(int priority, const char* format, va_list args) noexcept;

const char* process_name() noexcept;
int32_t process_id() noexcept;

int dir_is_exist(const char* path) noexcept;
int dir_create(const char* path, const lh_dir_options* options, int mode) noexcept;
int dir_chown_recursive(const char* path, uid_t uid, gid_t gid) noexcept;

size_t bounded_copy(char* dst, const char* src, size_t size) noexcept;

}  // namespace passwd_device
