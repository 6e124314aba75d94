// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What one account operation holds, from its first step to its return: the account lock, the
// shadow lock, the libuser context it opens with libuser's own configuration, its entities and
// its error slot. They are released in the reverse order: the slot first, then the entities
// (the last made first), the context, the shadow lock and last the account lock. The operation's
// own steps use the context and the entities in the order they are listed in its file; the
// mends of what a killed call or another program left (accounts/mends.hpp) run beside them with
// contexts of their own.

#include "accounts/account_lock.hpp"
#include "accounts/libuser.hpp"
#include "io/record_lock.hpp"
#include "libpasswd.h"

namespace libpasswd {

class AccountCall {
 public:
  // For an exported operation, which takes the account lock itself. Reports go under
  // `function`; an entity that a step cannot make is reported at `entity_site` ("ent").
  AccountCall(const char* function, int entity_site) noexcept
      : function_(function), entity_site_(entity_site) {}
  // For a deletion that a failed creation runs as its roll-back, under the creation's lock.
  AccountCall(const char* function, int entity_site, const AccountLock& held) noexcept
      : function_(function), entity_site_(entity_site), held_(&held) {}
  AccountCall(const AccountCall&) = delete;
  AccountCall& operator=(const AccountCall&) = delete;
  // A call that changed an account file and did not sync /etc (it failed) syncs it here,
  // without a report.
  ~AccountCall();

  [[nodiscard]] const char* function() const noexcept { return function_; }
  [[nodiscard]] int entity_site() const noexcept { return entity_site_; }

  // Before the operation's first step: the account lock (unless the caller holds it), the
  // lock of /etc/.pwd.lock, which shadow-utils and pam_unix take before they change the account
  // files, and under it the removal of what writers that were killed left beside the files.
  // False once reported ("cannot lock the account database").
  [[nodiscard]] bool begin() noexcept;

  // Takes the lock of /etc/.pwd.lock again before a step that looks up what it then writes:
  // libuser's own unlock after each file it writes drops it (io/record_lock.hpp). False once
  // reported.
  [[nodiscard]] bool hold() noexcept;

  // Opens the operation's context: no authentication name, no module lists (libuser's
  // configured modules apply), no prompter. False once reported ("libuser initializing
  // error", with libuser's text) and its reason noted.
  [[nodiscard]] bool start() noexcept;

  // Makes the account entity (`ent`) and looks the account `name` up into it. A lookup that
  // found nothing, or failed with an error (also one that found the account in one file while
  // the other could not be read: the slot, full, is never lent again), is "does not exist".
  // False once reported (the entity's diagnostic at entity_site(), or the event) and its reason
  // noted.
  [[nodiscard]] bool look_up_account(const char* name) noexcept;

  // Notes that libuser was asked to write an account file (or tried to).
  void changed() noexcept { changed_ = true; }

  // Syncs /etc when the call changed an account file, so that libuser's renames reach the disk
  // before the call returns. False once reported ("error syncing folder /etc").
  [[nodiscard]] bool sync() noexcept;

 private:
  const char* const function_;
  const int entity_site_;
  const AccountLock* const held_ = nullptr;
  // Declared ahead of the libuser owners below, so released after them.
  AccountLock own_lock_;
  RecordLock shadow_lock_;
  bool changed_ = false;

 public:
  Context ctx;
  Entity ent;
  Entity group_ent;
  ErrorSlot err;
};

// The reason of a libuser lookup that found nothing: PASSWD_E_DATABASE when it failed with an
// error in `err` (what is there is unknown), `missing` when there is no such entry.
[[nodiscard]] inline passwd_error lookup_reason(const ErrorSlot& err,
                                                passwd_error missing = PASSWD_E_NO_USER) noexcept {
  return err.holds_error() ? PASSWD_E_DATABASE : missing;
}

}  // namespace libpasswd
