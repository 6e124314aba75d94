// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstddef>
#include <cstring>

namespace libpasswd {

// libuser's files and shadow modules find a record by the line that starts with the name and a
// ':', so a name that holds a ':' itself finds the record of another: "alice:x" is alice's
// passwd line, "staff:x" the group staff. No account or group can have such a name; the
// operations answer for it as for a name that is not there, before libuser is asked. True for
// a name that holds no ':', one field of such a line.
[[nodiscard]] inline bool is_colon_free(const char* name) noexcept {
  return std::strchr(name, ':') == nullptr;
}

// A name no function takes for an account: empty (libuser takes it for a programming error and
// GLib aborts a host that makes such errors fatal), or one that starts with '+' or '-' (the '+'
// and '-' lines of /etc/passwd, /etc/shadow and /etc/group are the NIS-compatible entries, not
// accounts, and a leading '-' reads as an option to the tools that take the name on a command
// line).
[[nodiscard]] inline bool is_refused_name(const char* name) noexcept {
  return name[0] == '\0' || name[0] == '+' || name[0] == '-';
}

// The longest name libuser makes an account of (the length of a name in utmp, less its end).
inline constexpr size_t kLongestName = 31;

// A space or a control character (a byte below 0x20, and 0x7f). The C library drops white space
// in front of a member ("staff:x:50:alice, root" lists alice and root), and a control character
// has no place in a name that others print.
[[nodiscard]] inline bool is_space_or_control(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7f;
}

// A name that may join a group's member list: ':' would give the group line a field too many,
// ',' a member of another name, and white space or a control character would make it read as
// another account or break the line. An empty name libuser writes as an empty member
// ("staff:x:50:alice,").
[[nodiscard]] inline bool is_member_name(const char* name) noexcept {
  if (name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == ':' || *p == ',' || is_space_or_control(*p)) return false;
  }
  return true;
}

// A name that account creation may make or update. Besides being a member name, it becomes the
// last part of the home path below the base folder: "." and ".." would name the base folder or
// its parent and '/' a folder anywhere, which the home steps would give to the account. A
// leading '-' would read as an option to the tools that take the name on a command line. libuser
// refuses some of these for a new account only; an existing one, made by another tool, is
// never checked by it. A '%' libuser refuses when it writes an existing account, but its
// defaults for a new one put the name into values such as "%n" and then expand the '%'
// sequences of the result: "%daad" would make the account "20811aad" (%d is the day).
[[nodiscard]] inline bool is_account_name(const char* name) noexcept {
  if (is_refused_name(name) || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    return false;
  }
  return std::strpbrk(name, "/%") == nullptr && is_member_name(name);
}

// A name that joins a group's member list: an account name of at most libuser's length.
[[nodiscard]] inline bool is_joining_name(const char* name) noexcept {
  return is_account_name(name) && std::strlen(name) <= kLongestName;
}

// A name that only digits make: the tools that take a name or a uid ("chown 1001", "id 1001")
// would read it as the uid. Creation refuses it.
[[nodiscard]] inline bool is_all_digits(const char* name) noexcept {
  return name[std::strspn(name, "0123456789")] == '\0';
}

}  // namespace libpasswd
