// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "frame/reason_table.hpp"

// The name of a reason code ("PASSWD_E_NO_USER"), for the tables and their messages.
inline const char* reason_name(int code) {
  const libpasswd::ReasonEntry* entry = libpasswd::reason_entry(code);
  return entry != nullptr ? entry->name : "(no code)";
}
