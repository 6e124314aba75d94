// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frame/reason.hpp"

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
  switch (code) {
    case PASSWD_E_NONE: return "success";
    case PASSWD_E_INVALID: return "invalid argument";
    case PASSWD_E_NO_USER: return "no such account";
    case PASSWD_E_NO_GROUP: return "no such group";
    case PASSWD_E_PROTECTED: return "the account has UID 0 and is not created or deleted here";
    case PASSWD_E_IN_USE: return "a process still runs as the account";
    case PASSWD_E_NO_PASSWORD: return "the account has no usable password";
    case PASSWD_E_REPEATED: return "the password is in the account's history";
    case PASSWD_E_BUSY: return "another program holds the lock of the account files";
    case PASSWD_E_STORAGE: return "a file of the account database could not be read or written";
    case PASSWD_E_DATABASE: return "the account database refused the change";
    case PASSWD_E_HOME: return "the home directory could not be made";
    case PASSWD_E_PRIV_FILE: return "the privilege-level file could not be read or written";
    case PASSWD_E_HISTORY_FILE: return "the password history could not be read or written";
    case PASSWD_E_KEY: return "the cipher key is weak or not configured";
    case PASSWD_E_SALT: return "no fresh salt could be made";
    case PASSWD_E_NOMEM: return "out of memory";
    case PASSWD_E_PARTIAL: return "partly done: a part of the change stayed undone";
  }
  return "unknown passwd_error code";
}
