// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Every code of enum passwd_error with its name and the text passwd_strerror() gives for it, at
// the index of its value: the library's texts, and the names passwdctl and the tests print.

#include <cstddef>
#include <iterator>

#include "libpasswd.h"

namespace libpasswd {

struct ReasonEntry {
  passwd_error code;
  const char* name;
  const char* text;
};

inline constexpr ReasonEntry kReasons[] = {
    {PASSWD_E_NONE, "PASSWD_E_NONE", "success"},
    {PASSWD_E_INVALID, "PASSWD_E_INVALID", "invalid argument"},
    {PASSWD_E_NO_USER, "PASSWD_E_NO_USER", "no such account"},
    {PASSWD_E_NO_GROUP, "PASSWD_E_NO_GROUP", "no such group"},
    {PASSWD_E_PROTECTED, "PASSWD_E_PROTECTED",
     "the account has UID 0 and is not created or deleted here"},
    {PASSWD_E_IN_USE, "PASSWD_E_IN_USE", "a process still runs as the account"},
    {PASSWD_E_NO_PASSWORD, "PASSWD_E_NO_PASSWORD", "the account has no usable password"},
    {PASSWD_E_REPEATED, "PASSWD_E_REPEATED", "the password is in the account's history"},
    {PASSWD_E_BUSY, "PASSWD_E_BUSY", "another program holds the lock of the account files"},
    {PASSWD_E_STORAGE, "PASSWD_E_STORAGE",
     "a file of the account database could not be read or written"},
    {PASSWD_E_DATABASE, "PASSWD_E_DATABASE", "the account database refused the change"},
    {PASSWD_E_HOME, "PASSWD_E_HOME", "the home directory could not be made"},
    {PASSWD_E_PRIV_FILE, "PASSWD_E_PRIV_FILE",
     "the privilege-level file could not be read or written"},
    {PASSWD_E_HISTORY_FILE, "PASSWD_E_HISTORY_FILE",
     "the password history could not be read or written"},
    {PASSWD_E_KEY, "PASSWD_E_KEY", "the cipher key is weak or not configured"},
    {PASSWD_E_SALT, "PASSWD_E_SALT", "no fresh salt could be made"},
    {PASSWD_E_NOMEM, "PASSWD_E_NOMEM", "out of memory"},
    {PASSWD_E_PARTIAL, "PASSWD_E_PARTIAL", "partly done: a part of the change stayed undone"},
};

// What passwd_strerror() says of a value that is no code.
inline constexpr char kUnknownReason[] = "unknown passwd_error code";

consteval bool reasons_in_order() {
  for (std::size_t i = 0; i < std::size(kReasons); ++i) {
    if (static_cast<std::size_t>(kReasons[i].code) != i) return false;
  }
  return true;
}
static_assert(reasons_in_order(), "each entry stands at the index of its code");

// The entry of `code`, or null for a value that is no code.
[[nodiscard]] constexpr const ReasonEntry* reason_entry(int code) noexcept {
  return code >= 0 && static_cast<std::size_t>(code) < std::size(kReasons) ? &kReasons[code]
                                                                            : nullptr;
}

}  // namespace libpasswd
