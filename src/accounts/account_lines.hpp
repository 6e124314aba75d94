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
  gid_t gid = 0;             // the passwd line's group id (the primary group)
  std::string home;          // the passwd line's home directory
  std::string passwd_field;  // the passwd line's password field
  std::string shadow_field;  // the shadow line's password field
  // The file that holds a line of the name that is no whole entry (not 7 or 9 fields, or ids
  // that are no numbers), or null. libuser may take such a line for the account's while the C
  // library skips it and reads the entry after it, or none.
  const char* broken = nullptr;

  // A passwd line without its shadow line: a creation cut off between the two files, or
  // another program's.
  [[nodiscard]] bool passwd_only() const noexcept { return passwd && !shadow; }
  // A shadow line without its passwd line: a deletion cut off between the two files. No account.
  [[nodiscard]] bool shadow_only() const noexcept { return shadow && !passwd; }
};

// Which of the two files a reading looks at.
enum class AccountFile { Both, Passwd, Shadow };

// Reads the first line of `name` in the files `which` into `out`. False with errno set when a
// file that is there cannot be read; a missing file holds no line.
[[nodiscard]] bool read_account_lines(const char* name, AccountLines& out,
                                      AccountFile which = AccountFile::Both) noexcept;

// The groups of /etc/group and /etc/gshadow with their member lists (and gshadow's
// administrators), in the order of /etc/group and then of the groups of /etc/gshadow alone.
struct GroupLines {
  std::string name;
  gid_t gid = 0;              // the id of its /etc/group line
  bool group_line = false;    // a line in /etc/group
  bool gshadow_line = false;  // a line in /etc/gshadow
  std::vector<std::string> group_members;
  std::vector<std::string> gshadow_members;
  std::vector<std::string> gshadow_administrators;
};
struct GroupFiles {
  std::vector<GroupLines> groups;
  bool read = false;  // both files were read whole

  // The group `name`; null when neither file has it.
  [[nodiscard]] const GroupLines* find(const char* name) const noexcept;
  // The groups whose lines list `user` as a member, or in gshadow as an administrator.
  [[nodiscard]] std::vector<std::string> listing(const char* user) const;
};

// Reads both group files into `out`. False with errno set when a file cannot be read (a missing
// file lists nobody).
[[nodiscard]] bool read_group_files(GroupFiles& out) noexcept;

// Whether a line of /etc/passwd has `uid`; true as well when the file cannot be read, since
// then nothing says the id is free.
[[nodiscard]] bool uid_has_account(uid_t uid) noexcept;

}  // namespace libpasswd
