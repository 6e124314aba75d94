// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The four account files as one call changes them. libuser writes /etc/passwd, /etc/shadow,
// /etc/group and /etc/gshadow one after another, each replaced on its own, so that a kill or a
// power cut between two of them leaves half an account behind, and it writes a whole line from
// what its lookup read, so that a change another program made in between is undone. Here:
//
// - Each step that writes goes through a context of one module ("files": passwd and group;
//   "shadow": shadow and gshadow), so that libuser writes one file, and looks the entity up
//   afresh under the lock of /etc/.pwd.lock, which shadow-utils and pam_unix take before they
//   change any of the files. libuser's own unlock drops that lock after each file (see
//   io/record_lock.hpp), so every step takes it again: the step is covered from its lookup to
//   libuser's write.
// - An account is whole with a passwd line, a shadow line and each membership in the member
//   lists of both group files. The operations look at what a name has first and complete or
//   remove the half (accounts/whole.hpp).
// - Before a call that changed a file returns, /etc is synced, so that what it did survives a
//   power cut.

#include <sys/types.h>

#include <string>
#include <vector>

#include "accounts/libuser.hpp"
#include "io/record_lock.hpp"

namespace libpasswd {

// The two modules of libuser's files, each of which keeps one file of accounts and one of
// groups.
enum class Module { Files, Shadow };

class AccountFiles {
 public:
  // Reports under `function`; an entity that cannot be made, with the diagnostic check of the
  // operation's own entity at `entity_site`.
  AccountFiles(const char* function, int entity_site) noexcept
      : function_(function), entity_site_(entity_site) {}
  AccountFiles(const AccountFiles&) = delete;
  AccountFiles& operator=(const AccountFiles&) = delete;
  // A call that failed after it changed a file syncs /etc all the same, without a report.
  ~AccountFiles();

  [[nodiscard]] const char* function() const noexcept { return function_; }

  // A new entity for a step; null once reported.
  [[nodiscard]] lu_ent* new_entity() noexcept;

  // Under the account lock, before the first libuser call: removes libuser's lock files that a
  // call killed before the system last started left behind (their process id may belong to a
  // live process now), and takes the lock of /etc/.pwd.lock. False once reported ("cannot lock
  // the account database").
  [[nodiscard]] bool begin() noexcept;

  // Takes the lock again before a step that writes. False once reported.
  [[nodiscard]] bool hold() noexcept;

  // The context of one module, started on first use with the slot of the caller; null once
  // reported ("libuser initializing error").
  [[nodiscard]] lu_context* context(Module module, ErrorSlot& err) noexcept;

  // Notes that the call has had libuser write an account file (or tried to).
  void changed() noexcept { changed_ = true; }

  // Syncs /etc when the call changed an account file, so that libuser's renames reach the disk
  // before the call returns. False once reported.
  [[nodiscard]] bool sync() noexcept;

 private:
  const char* function_;
  int entity_site_;
  RecordLock lock_;
  bool changed_ = false;
  Context files_;
  Context shadow_;
};

// Starts `ctx`, a context of both modules, with the slot `err`. False once reported under
// `function` ("libuser initializing error") and its reason noted.
[[nodiscard]] bool open_context(const char* function, Context& ctx, ErrorSlot& err) noexcept;

// What the lookup of a name in the context of both modules found.
enum class Lines {
  None,        // neither line
  Whole,       // a passwd line and a shadow line
  PasswdOnly,  // a passwd line alone: a creation killed between the two, or another tool's
  ShadowOnly,  // a shadow line alone: a deletion killed between the two; no account
};
[[nodiscard]] Lines lines_of(lu_ent* found) noexcept;

// The outcome of a step on one entity.
enum class Step {
  Done,     // written
  Unchanged,  // nothing to write: the line is as wanted already
  Missing,  // the entity is not in the module's file (any more)
  Failed,   // libuser refused: the slot holds its error
  Reported, // the lock, a context or an entity could not be had, which was reported
};

// Adds the shadow line of the account `ent` (found with its passwd line only), with libuser's
// defaults for a new shadow line ("!!", no password). The shadow file must not hold the name.
[[nodiscard]] Step add_shadow_line(AccountFiles& files, lu_ent* ent, ErrorSlot& err) noexcept;

// Removes the shadow line of `name`.
[[nodiscard]] Step remove_shadow_line(AccountFiles& files, const char* name,
                                      ErrorSlot& err) noexcept;

// Looks the user `name` up afresh in `module`'s file, lets `change` set attributes on the
// entity, and has libuser write that one line.
template <class Change>
[[nodiscard]] Step change_user_line(AccountFiles& files, Module module, const char* name,
                                    Change&& change, ErrorSlot& err) noexcept;

// Adds `user` to the member list of `group` in `module`'s group file, or removes it from the
// member (and, in gshadow, the administrator) list; Unchanged when it is as wanted already.
enum class Membership { Add, Remove };
[[nodiscard]] Step change_membership(AccountFiles& files, Module module, const char* group,
                                     const char* user, Membership membership,
                                     ErrorSlot& err) noexcept;

// The same in both files of `group`, /etc/group first, each written on its own. When the gshadow
// line is refused after the group line was written, the group line is put back as it was (as
// far as that succeeds), so that a refusal leaves the group's two lists alike. A group without a
// gshadow line has its members in /etc/group alone; for a removal, one without a group line
// still loses the name in gshadow. Missing: the group has no line in /etc/group (for an addition:
// no such group).
[[nodiscard]] Step change_group_membership(AccountFiles& files, const char* group,
                                           const char* user, Membership membership,
                                           ErrorSlot& err) noexcept;

// The groups whose lines in /etc/group or /etc/gshadow list `user` (as a member, or in gshadow
// as an administrator), in the order of /etc/group and then of the groups of /etc/gshadow alone;
// read through the C library, whatever libuser would report for the name (it has no query of
// gshadow's lists, and none for a name without a passwd line). False with errno set when a file
// cannot be read (a missing file lists nobody).
[[nodiscard]] bool groups_listing(const char* user, std::vector<std::string>& groups) noexcept;

// Implementation of the template above.
namespace account_files_detail {
[[nodiscard]] Step look_up_user(AccountFiles& files, Module module, const char* name,
                                Entity& ent, ErrorSlot& err) noexcept;
[[nodiscard]] Step write_user(AccountFiles& files, Module module, lu_ent* ent,
                              ErrorSlot& err) noexcept;
}  // namespace account_files_detail

template <class Change>
Step change_user_line(AccountFiles& files, Module module, const char* name, Change&& change,
                      ErrorSlot& err) noexcept {
  Entity ent;
  const Step found = account_files_detail::look_up_user(files, module, name, ent, err);
  if (found != Step::Done) return found;
  change(ent.get());
  return account_files_detail::write_user(files, module, ent.get(), err);
}

}  // namespace libpasswd
