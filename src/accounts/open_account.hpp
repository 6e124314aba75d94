// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "accounts/libuser.hpp"
#include "libpasswd.h"

namespace libpasswd {

// The reason of a libuser lookup that found nothing: PASSWD_E_DATABASE when it failed with an
// error in `err` (what is there is unknown), `missing` when there is no such entry.
[[nodiscard]] inline passwd_error lookup_reason(const ErrorSlot& err,
                                                passwd_error missing = PASSWD_E_NO_USER) noexcept {
  return err.holds_error() ? PASSWD_E_DATABASE : missing;
}

// The steps every operation on one existing account starts with: refuse a name with ':' (no
// account has one), open the context, make the entity, look the account up by name. False once
// a step failed and was reported under `function` (the initialising error, the entity's
// diagnostic at `entity_site`, or "does not exist") and its reason noted; the caller then returns
// -1 and its owners release what was acquired.
[[nodiscard]] bool open_account(const char* function, int entity_site, const char* user,
                                Context& ctx, Entity& ent, ErrorSlot& err) noexcept;

}  // namespace libpasswd
