// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The account files written one at a time, for the mends of half accounts (accounts/mends.hpp).
// libuser's files module keeps /etc/passwd and /etc/group, its shadow module /etc/shadow and
// /etc/gshadow; a context of one module writes that module's file alone, which is what mends a
// half: the shadow line a passwd line lacks, a shadow line alone, a name in one group file's
// list only. Each step looks its line up afresh under the lock of /etc/.pwd.lock and has
// libuser write that one line.

#include <sys/types.h>

#include <string>
#include <vector>

#include "accounts/libuser.hpp"
#include "io/record_lock.hpp"

namespace libpasswd {

// The two modules of libuser's files, each of which keeps one file of accounts and one of
// groups.
enum class Module { Files, Shadow };

// The contexts of one mend, started on first use and ended when it returns.
class MendFiles {
 public:
  // Reports under `function`; an entity that cannot be made, with the diagnostic check of the
  // operation's own entity at `entity_site`.
  MendFiles(const char* function, int entity_site) noexcept
      : function_(function), entity_site_(entity_site) {}
  MendFiles(const MendFiles&) = delete;
  MendFiles& operator=(const MendFiles&) = delete;

  [[nodiscard]] const char* function() const noexcept { return function_; }

  // A new entity for a step; null once reported.
  [[nodiscard]] lu_ent* new_entity() noexcept;

  // Takes the lock of /etc/.pwd.lock before a lookup that a write follows. False once reported.
  [[nodiscard]] bool hold() noexcept;

  // The context of one module, started on first use with the slot `err`; null once reported
  // ("libuser initializing error").
  [[nodiscard]] lu_context* context(Module module, ErrorSlot& err) noexcept;

 private:
  const char* function_;
  int entity_site_;
  RecordLock lock_;
  Context files_;
  Context shadow_;
};

// The outcome of a step on one entity.
enum class Step {
  Done,       // written
  Unchanged,  // nothing to write: the line is as wanted already
  Missing,    // the entity is not in the module's file (any more)
  Failed,     // libuser refused: the slot holds its error
  Reported,   // the lock, a context or an entity could not be had, which was reported
};

// Adds the shadow line of the account `name`, found with its passwd line only, with libuser's
// defaults for a new shadow line: "!!" (no password), or `password` when it is not null. The
// shadow file must not hold the name.
[[nodiscard]] Step add_shadow_line(MendFiles& files, const char* name, const char* password,
                                   ErrorSlot& err) noexcept;

// Removes the shadow line of `name`.
[[nodiscard]] Step remove_shadow_line(MendFiles& files, const char* name,
                                      ErrorSlot& err) noexcept;

// Removes the passwd line of `name`.
[[nodiscard]] Step remove_passwd_line(MendFiles& files, const char* name,
                                      ErrorSlot& err) noexcept;

// Sets the password field of the passwd line of `name` to `field`.
[[nodiscard]] Step set_passwd_field(MendFiles& files, const char* name, const char* field,
                                    ErrorSlot& err) noexcept;

// Sets the member list of `group` in /etc/gshadow to `members`; Missing when gshadow has no line
// of the group.
[[nodiscard]] Step set_gshadow_members(MendFiles& files, const char* group,
                                       const std::vector<std::string>& members,
                                       ErrorSlot& err) noexcept;

// Removes `user` from the member (and, in gshadow, the administrator) list of `group` in
// `module`'s group file; Unchanged when it is in neither, Missing when the file has no line of
// the group.
[[nodiscard]] Step leave_list(MendFiles& files, Module module, const char* group,
                              const char* user, ErrorSlot& err) noexcept;

}  // namespace libpasswd
