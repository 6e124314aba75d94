// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the account files hold for a name, read by the library itself through the C library's
// re-entrant readers, whatever modules libuser is configured with. The mends of half accounts
// (accounts/mends.hpp) act on what these find; libuser is asked nothing here.

#include <sys/types.h>

#include <string>
#include <vector>

namespace libpasswd {

// The lines of one name in /etc/passwd and /etc/shadow.
struct AccountLines {
  AccountLines() = default;
  AccountLines(const AccountLines&) = delete;
  AccountLines& operator=(const AccountLines&) = delete;
  // The password fields hold hashes: wiped before their memory is given back.
  ~AccountLines();

  bool passwd = false;       // a line in /etc/passwd
  bool shadow = false;       // a line in /etc/shadow
  uid_t uid = 0;             // the passwd line's user id
  std::string home;          // the passwd line's home directory
  std::string passwd_field;  // the passwd line's password field
  std::string shadow_field;  // the shadow line's password field

  // A passwd line without its shadow line: a creation cut off between the two files, or
  // another program's.
  [[nodiscard]] bool passwd_only() const noexcept { return passwd && !shadow; }
  // A shadow line without its passwd line: a deletion cut off between the two files. No account.
  [[nodiscard]] bool shadow_only() const noexcept { return shadow && !passwd; }
};

// Reads the first line of `name` in each file into `out`. False with errno set when a file that
// is there cannot be read; a missing file holds no line.
[[nodiscard]] bool read_account_lines(const char* name, AccountLines& out) noexcept;

// The groups whose lines in /etc/group or /etc/gshadow list `user` (as a member, or in gshadow
// as an administrator), in the order of /etc/group and then of the groups of /etc/gshadow alone.
// False with errno set when a file cannot be read (a missing file lists nobody).
[[nodiscard]] bool groups_listing(const char* user, std::vector<std::string>& groups) noexcept;

// Whether the member list of `group` in /etc/group and in /etc/gshadow lists `user`; a file
// without a line of the group lists nobody (`has_line` false). False with errno set when a file
// cannot be read.
struct GroupLists {
  bool in_group = false;
  bool in_gshadow = false;
  bool gshadow_has_line = false;
};
[[nodiscard]] bool group_lists(const char* group, const char* user, GroupLists& out) noexcept;

// The member lists of `group` in /etc/group and /etc/gshadow, in their order; `gshadow_line`
// false when gshadow has no line of the group. False with errno set when a file cannot be read.
struct GroupMembers {
  std::vector<std::string> in_group;
  std::vector<std::string> in_gshadow;
  bool group_line = false;
  bool gshadow_line = false;
};
[[nodiscard]] bool group_members(const char* group, GroupMembers& out) noexcept;

// Whether a line of /etc/passwd has `uid`; true as well when the file cannot be read, since
// then nothing says the id is free.
[[nodiscard]] bool uid_has_account(uid_t uid) noexcept;

}  // namespace libpasswd
