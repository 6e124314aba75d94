// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the account operations add beside their own steps, in one place: the removal of what a
// killed writer left beside the account files, and the mends of half accounts and of what a
// call cut off or another program left. Each mend is called at a fixed point of an operation
// (before its first step, after a step, or before its return), acts only when the library,
// reading the files itself under the locks (accounts/account_lines.hpp), finds the harm, and
// writes through contexts of its own (accounts/account_files.hpp): on a whole account none of
// them asks libuser anything. Each reports its failure under the operation's function and
// notes its reason.

#include <sys/types.h>

#include <string>

#include <libuser/user.h>

#include "accounts/account_files.hpp"
#include "accounts/account_lines.hpp"
#include "accounts/call.hpp"

namespace libpasswd {

// Under the shadow lock, before an operation's first step: removes libuser's lock files
// ("/etc/passwd.lock" and the like) written before the system last started, whose process id
// may belong to another process now, and what a writer of the account files that was killed
// left beside them: the new file "passwd+" before its rename, and, after a call of the library's
// that was cut off (`after_cut_off`, accounts/account_lock.hpp) or beside a lock file found,
// libuser's "passwd.lock.XXXXXX", which only a look through /etc finds. Each removal gets a
// system-log line.
void remove_writers_leftovers(bool after_cut_off) noexcept;

// Whether the system knows an account of `name` (the name service, which also reads what
// libuser's other modules keep); true as well when the answer cannot be had.
[[nodiscard]] bool known_to_name_service(const char* name) noexcept;

// Reads what the account files hold for `name` into `lines`. A file that cannot be read finds
// nothing (libuser then meets the same file in the operation's own steps).
void read_lines(const char* name, AccountLines& lines,
                AccountFile which = AccountFile::Both) noexcept;

// Before the first step of an operation on an existing account (lock, unlock, aging, the
// password change): reads the account's lines into `lines`. Lines of the name that libuser and
// the C library read apart are refused (accepts_account_lines). A shadow line alone is no account:
// refused as one that does not exist. A passwd line alone gets its shadow line
// (add_missing_shadow_line), which takes over a password the passwd field holds, and the field
// becomes the marker (set_shadow_marker); so does a field other than the marker beside a shadow
// line for an operation that writes the password (stores, locks or unlocks it), so that the
// password it works on is the shadow line's alone (pam_unix and shadow-utils take a passwd
// field other than "x" as the password). The shadow lock is then
// taken again. False once reported.
[[nodiscard]] bool mend_existing_account(AccountCall& call, const char* name,
                                         bool writes_password, AccountLines& lines) noexcept;

// The same before the first step of a creation: an account of UID 0 is refused ("has UID 0");
// a shadow line alone is removed, so that the name is created anew; a passwd line alone gets its
// shadow line and a passwd field other than the marker becomes the marker, so that the creation
// finds the account whole and stores its password. False once reported.
[[nodiscard]] bool mend_before_creation(AccountCall& call, const char* name) noexcept;

// A passwd line without a shadow line gets one, with libuser's defaults for a new shadow line,
// so that the operation's steps write the password into /etc/shadow and never into
// /etc/passwd. A password the passwd field holds (`passwd_field`: anything but the marker and
// the empty field, a locked one included) goes into the new line, so that the account keeps it.
// False once reported ("has no shadow entry, and none could be added").
[[nodiscard]] bool add_missing_shadow_line(AccountCall& call, const char* name,
                                           const std::string& passwd_field) noexcept;

// Before the password is stored: a passwd field other than the shadow marker "x" (a hash, a
// locked one, "!x", empty) becomes "x", which libuser's password setting then leaves as it is
// (with any other field it writes the hash into /etc/passwd too). False once reported.
[[nodiscard]] bool set_shadow_marker(AccountCall& call, const char* name) noexcept;

// A shadow line without a passwd line (a deletion cut off between the two files): removed. The
// caller reports a failure (Failed: `err` holds libuser's error) with its own text.
[[nodiscard]] Step remove_orphan_shadow_line(AccountCall& call, const char* name,
                                             ErrorSlot& err) noexcept;

// `name` removed from every member and administrator list of /etc/group and /etc/gshadow that
// still lists it: libuser's enumeration of an account's groups reads /etc/group alone, so a name
// left in /etc/gshadow's list by a deletion cut off between a group's two files stays there.
// Group by group, each file on its own. False once reported.
[[nodiscard]] bool remove_left_memberships(AccountCall& call, const char* name) noexcept;

// The same from what `files` read of the group files (the deletion's own reading after its
// group steps, which also served align_gshadow_members).
[[nodiscard]] bool remove_left_memberships(AccountCall& call, const char* name,
                                           const GroupFiles& files) noexcept;

// After a new account was added: the privilege lines that an earlier account of its name left
// ("error removing the privilege level of user"). False once reported.
[[nodiscard]] bool remove_stale_priv_lines(const char* function, const char* name) noexcept;

// After libuser refused to add the new account `added`: its add writes the passwd line and then
// the shadow line and keeps the first when the second is refused, so a line of the name may be
// there now. Each that is, and that holds what `added` would have written, is removed; a line
// another program wrote meanwhile stays. Failures go to the system log.
void undo_failed_add(AccountCall& call, lu_ent* added, const char* name) noexcept;

// After libuser wrote the group `group`: it writes /etc/group and then /etc/gshadow, each from
// what its lookup read, and gives the lock back between them, so a member that another program
// (usermod, gpasswd, userdel) added or removed in that instant is in the first file's list and
// not in the second's, which holds the lookup's. /etc/gshadow's member list is then set to that
// of /etc/group, which both programs' writes reached. Failures go to the system log.
// Reads the group files into `files` first, under the lock of /etc/.pwd.lock (which it takes,
// and gives back on return), and each again before a list after a write; true when it wrote a
// list (`files` is then what it read first).
bool align_gshadow_members(const std::vector<std::string>& groups, GroupFiles& files) noexcept;

// Before the first step of an operation that writes `groups`: libuser's lookup of a group takes
// its member list from /etc/gshadow, the last of its modules, and writes that list into both
// files, so a member that /etc/group alone lists (another program cut off between the two
// files, a hand edit) would go from /etc/group, where logins read the memberships. Where the
// two lists differ, gshadow's is first set to /etc/group's (align_gshadow_members), and the
// shadow lock is taken again. False once reported; a list that could not be set goes to the
// system log, and the operation goes on.
[[nodiscard]] bool align_before_group_writes(AccountCall& call,
                                             const std::vector<std::string>& groups) noexcept;

// The same before a deletion's group steps, for the groups libuser's query of them returns:
// every group that lists `name` in either file, and its primary group `gid`.
[[nodiscard]] bool align_before_leaving_groups(AccountCall& call, const char* name,
                                               gid_t gid) noexcept;

// After libuser refused to write the group `group` with `user` added: it writes /etc/group and
// then /etc/gshadow, so /etc/group may list the name while gshadow does not. The name is then
// taken out of /etc/group again. Failures go to the system log.
void undo_half_join(const char* group, const char* user) noexcept;

// A deletion of a name without an account: a folder of the name below the base home directory
// that belongs to a user id no account has any more (a deletion cut off after the account's
// lines went, before its home) is removed. False once reported.
[[nodiscard]] bool remove_orphan_home(AccountCall& call, const char* name) noexcept;

// After libuser's removal of the home `home` of the account `username` failed: what it left is
// removed by descriptors (accounts/home_tree.hpp), so that a later owner of the user id does not
// inherit it. With `owner` set, only a folder of that owner. What stays goes to the system log.
void remove_home_left(const char* home, const uid_t* owner, const char* username) noexcept;

}  // namespace libpasswd
