// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frame/reason.hpp"

#include "frame/reason_table.hpp"

namespace libpasswd {
namespace {

// Each thread's own: a host's threads read the reasons of their own calls.
thread_local passwd_error t_reason = PASSWD_E_NONE;

}  // namespace

void clear_reason() noexcept { t_reason = PASSWD_E_NONE; }

passwd_error current_reason() noexcept { return t_reason; }

void note_failure(passwd_error reason) noexcept {
  if (t_reason == PASSWD_E_NONE) t_reason = reason;
}

}  // namespace libpasswd

extern "C" int passwd_last_error(void) noexcept { return libpasswd::current_reason(); }

extern "C" const char* passwd_strerror(int code) noexcept {
  const libpasswd::ReasonEntry* entry = libpasswd::reason_entry(code);
  return entry != nullptr ? entry->text : libpasswd::kUnknownReason;
}
