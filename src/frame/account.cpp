// SPDX-License-Identifier: LGPL-2.1-or-later
#include "frame/account.hpp"

#include <errno.h>


#include "frame/error_text.hpp"
#include "frame/names.hpp"
#include "frame/report.hpp"

namespace libpasswd {
namespace {

constexpr char kLockFailed[] = "%%%s-%s-%s: <%s> cannot lock the account database: %s";

}  // namespace

bool lock_accounts(const char* function, AccountLock& lock) noexcept {
  if (lock.acquire()) return true;
  error_event<kLockFailed>(function, [e = errno] { return ErrorText(e); });
  return false;
}

bool open_account(const char* function, int entity_site, const char* user, Context& ctx,
                  Entity& ent, ErrorSlot& err) noexcept {
  // Before anything is opened: such a name would find another account's record.
  if (!names_a_record(user)) {
    error_event<kUserMissing>(function, user);
    return false;
  }
  ctx = start_context(err);
  if (!ctx) {
    error_event<kInitFailed>(function, [&] { return err.text(); });
    return false;
  }
  ent.reset(lu_ent_new());
  if (!check_not_null(function, entity_site, "ent", ent.get())) return false;
  if (lu_user_lookup_name(ctx.get(), user, ent.get(), err.out()) == FALSE) {
    // A lookup that failed with an error is reported the same way; the slot is released
    // with the rest and never lent again.
    error_event<kUserMissing>(function, user);
    return false;
  }
  return true;
}

}  // namespace libpasswd
