// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/open_account.hpp"

#include "accounts/account_files.hpp"
#include "accounts/names.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {

bool open_account(const char* function, int entity_site, const char* user, Context& ctx,
                  Entity& ent, ErrorSlot& err) noexcept {
  if (is_refused_name(user)) {
    error_event<kInvalidName>(function, user);
    return fail(PASSWD_E_INVALID, false);
  }
  // Before anything is opened: such a name would find another account's record.
  if (!is_colon_free(user)) {
    error_event<kUserMissing>(function, user);
    return fail(PASSWD_E_NO_USER, false);
  }
  if (!open_context(function, ctx, err)) return false;
  ent.reset(lu_ent_new());
  if (!check_not_null(function, entity_site, "ent", ent.get())) return fail(PASSWD_E_NOMEM, false);
  // A lookup that failed with an error is reported the same way, and so is one that found the
  // account in one file while the other could not be read: what the account has is unknown. The
  // slot is released with the rest and never lent again.
  if (lu_user_lookup_name(ctx.get(), user, ent.get(), err.out()) == FALSE || err.holds_error()) {
    error_event<kUserMissing>(function, user);
    return fail(lookup_reason(err), false);
  }
  return true;
}

}  // namespace libpasswd
