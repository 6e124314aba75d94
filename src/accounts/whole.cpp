// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/whole.hpp"

#include "accounts/open_account.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {

bool open_whole_account(AccountFiles& files, int entity_site, const char* user, Context& ctx,
                        Entity& ent, ErrorSlot& err) noexcept {
  const char* function = files.function();
  if (!open_account(function, entity_site, user, ctx, ent, err)) return false;
  switch (lines_of(ent.get())) {
    case Lines::Whole: return true;
    case Lines::None:
    case Lines::ShadowOnly:
      error_event<kUserMissing>(function, user);
      return fail(PASSWD_E_NO_USER, false);
    case Lines::PasswdOnly: break;
  }
  switch (add_shadow_line(files, ent.get(), err)) {
    case Step::Done:
    case Step::Unchanged: break;
    case Step::Reported: return false;
    case Step::Missing:
    case Step::Failed:
      error_event<kShadowNotAdded>(function, user, [&] { return err.text(); });
      return fail(PASSWD_E_DATABASE, false);
  }
  // Looked up again, whole now, for the steps that follow.
  ent.reset(lu_ent_new());
  if (!check_not_null(function, entity_site, "ent", ent.get())) return fail(PASSWD_E_NOMEM, false);
  if (!files.hold()) return false;
  if (lu_user_lookup_name(ctx.get(), user, ent.get(), err.out()) == FALSE ||
      lines_of(ent.get()) != Lines::Whole) {
    error_event<kUserMissing>(function, user);
    return fail(lookup_reason(err), false);
  }
  return true;
}

bool WholeAccountCall::open(const char* user) noexcept {
  return lock_accounts(files.function(), lock) && files.begin() &&
         open_whole_account(files, entity_site, user, ctx, ent, err);
}

}  // namespace libpasswd
