// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "accounts/account_files.hpp"
#include "accounts/libuser.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {

namespace password_detail {
// The step behind store_password; `reason` is set when the failure is not libuser's, and a hash
// that libuser would refuse is noted as PASSWD_E_INVALID.
[[nodiscard]] Step store(AccountFiles& files, lu_ent* ent, const char* name, const char* hash,
                         ErrorSlot& err, const char*& reason) noexcept;
}  // namespace password_detail

// Stores the crypt hash `hash` unchanged as the password of the whole account `ent` (`name`),
// with today as the day of the last change: in its shadow line, which alone is written, from a
// lookup under the shadow lock, so that nothing else of the line that another program changed
// meanwhile is undone, and never in /etc/passwd. A passwd line whose password field is not the
// shadow marker "x" then gets the marker, so that the shadow hash is the one a login checks.
// A failure is reported under the operation's function with `Format` (the account's name and a
// reason), and noted: PASSWD_E_INVALID for a hash with ':' or a line feed, PASSWD_E_NO_USER for a
// line that is not there any more, PASSWD_E_DATABASE for libuser's refusal.
template <const char* Format>
[[nodiscard]] bool store_password(AccountFiles& files, lu_ent* ent, const char* name,
                                  const char* hash, ErrorSlot& err) noexcept {
  const char* reason = nullptr;
  switch (password_detail::store(files, ent, name, hash, err, reason)) {
    case Step::Done:
    case Step::Unchanged: return true;
    case Step::Reported: return false;
    case Step::Missing: note_failure(PASSWD_E_NO_USER); break;
    case Step::Failed: note_failure(PASSWD_E_DATABASE); break;
  }
  if (reason != nullptr) {
    error_event<Format>(files.function(), name, reason);
  } else {
    error_event<Format>(files.function(), name, [&] { return err.text(); });
  }
  return false;
}

}  // namespace libpasswd
