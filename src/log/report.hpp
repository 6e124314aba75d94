// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The two kinds of report of the account operations: diagnostic checks, written to the system
// log whenever they fire, and event messages, sent to the device event log only when their
// class is enabled.

#include <syslog.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "platform/device_services.h"
#include "log/printable.hpp"

namespace libpasswd {

inline constexpr int kEventModule = 42;

enum class EventClass : int { Add = 0, Del = 1, Info = 2, Err = 3 };

// Texts shared by several operations.
inline constexpr char kInitFailed[] = "%%%s-%s-%s: <%s> libuser initializing error: %s";
inline constexpr char kInvalidName[] = "%%%s-%s-%s: <%s> invalid user name '%s'";
inline constexpr char kUserMissing[] = "%%%s-%s-%s: <%s> user '%s' does not exist";
inline constexpr char kPrivNotRemoved[] =
    "%%%s-%s-%s: <%s> error removing the privilege level of user '%s'";
// Creation and deletion leave an account with UID 0 alone: it is the system's, not an operator.
inline constexpr char kUidZeroRefused[] =
    "%%%s-%s-%s: <%s> user '%s' has UID 0, and is not created or deleted here";
inline constexpr char kEmptyHash[] = "%%%s-%s-%s: <%s> empty password hash for user '%s'";

// Writes the PTR_IS_NULL line for `name` at `site` of `function`.
void report_null(const char* function, int site, const char* name) noexcept;

// Writes the IS_EQ line: `expression` held, with `value` equal to `compared`.
void report_equal(const char* function, int site, const char* expression, long long value,
                  long long compared) noexcept;

// True when `ptr` is set; otherwise writes the PTR_IS_NULL line and returns false.
template <class T>
[[nodiscard]] bool check_not_null(const char* function, int site, const char* name,
                                  const T* ptr) noexcept {
  if (ptr != nullptr) return true;
  report_null(function, site, name);
  return false;
}

// True when the two values differ; otherwise writes the IS_EQ line and returns false.
[[nodiscard]] inline bool check_not_equal(const char* function, int site, const char* expression,
                                          long long value, long long compared) noexcept {
  if (value != compared) return true;
  report_equal(function, site, expression, value, compared);
  return false;
}

// An event argument that costs something (libuser's error text, strerror) is passed as a
// callable and resolved only once the event class has been found enabled. Every text argument
// is then made printable (log/printable.hpp).
template <class T>
decltype(auto) resolve(T&& value) {
  if constexpr (std::is_invocable_v<T&>) {
    return value();
  } else {
    return std::forward<T>(value);
  }
}

// Asks the event log about `cls` right before each message; the answer is never kept.
[[nodiscard]] inline bool event_enabled(EventClass cls) noexcept {
  return SYSLOG_flag_get(kEventModule, static_cast<int>(cls)) != 0;
}

// The format of an event is a template argument, a named constant (a `constexpr char[]`), so
// that SYSLOG_message, which is declared as printf-like, sees a constant format and the compiler
// checks it against the resolved arguments at every call site:
//   error_event<kUserMissing>(kFn, username);

// The error form: "%%%s-%s-%s: <%s> ..." with "USER", "E", "ERR" and the reporting function.
template <const char* Format, class... Args>
void error_event(const char* function, Args&&... args) noexcept {
  if (!event_enabled(EventClass::Err)) return;
  SYSLOG_message(LOG_ERR, Format, "USER", "E", "ERR", function,
                 log_arg(printable(resolve(args)))...);
}

[[nodiscard]] constexpr const char* mnemonic(EventClass cls) noexcept {
  switch (cls) {
    case EventClass::Add: return "ADD";
    case EventClass::Del: return "DEL";
    case EventClass::Info: return "INFO";
    case EventClass::Err: return "ERR";
  }
  return "";
}

// The information form: "%%%s-%s-%s: ..." with "USER", "I" and the class's mnemonic.
template <const char* Format, class... Args>
void info_event(EventClass cls, Args&&... args) noexcept {
  if (!event_enabled(cls)) return;
  SYSLOG_message(LOG_INFO, Format, "USER", "I", mnemonic(cls),
                 log_arg(printable(resolve(args)))...);
}

}  // namespace libpasswd
