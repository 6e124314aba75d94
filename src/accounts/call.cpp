// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/call.hpp"

#include <errno.h>

#include "accounts/mends.hpp"
#include "frame/reason.hpp"
#include "io/replace_file.hpp"
#include "log/error_text.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

// Carries one account operation through its locks, libuser context, account lookup and final sync
// of /etc. start() must succeed before look_up_account(), which uses the context it opened. A step
// that returns false has already reported why, so its caller only has to return.
constexpr char kEtc[] = "/etc";
constexpr char kSyncFailed[] = "%%%s-%s-%s: <%s> error syncing folder %s: %s";

}  // namespace

AccountCall::~AccountCall() {
  if (changed_) (void)sync_folder(kEtc);
}

bool AccountCall::begin() noexcept {
  if (held_ == nullptr && !lock_accounts(function_, own_lock_)) return false;
  if (!hold()) return false;
  // Under a borrowed lock own_lock_ was never acquired and its flag is still false, so the
  // holder's flag is the one to ask.
  remove_writers_leftovers((held_ != nullptr ? *held_ : own_lock_).after_a_call_cut_off());
  return true;
}

bool AccountCall::hold() noexcept {
  if (shadow_lock_.take(kShadowLockPath, kShadowLockTimeoutMs)) return true;
  report_lock_failure(function_, errno);
  return false;
}

bool AccountCall::start() noexcept {
  ctx = start_context(err);
  if (ctx) return true;
  error_event<kInitFailed>(function_, [&] { return err.text(); });
  return fail(PASSWD_E_DATABASE, false);
}

bool AccountCall::look_up_account(const char* name) noexcept {
  ent.reset(lu_ent_new());
  if (!check_not_null(function_, entity_site_, "ent", ent.get())) {
    return fail(PASSWD_E_NOMEM, false);
  }
  if (lu_user_lookup_name(ctx.get(), name, ent.get(), err.out()) == TRUE && !err.holds_error()) {
    return true;
  }
  error_event<kUserMissing>(function_, name);
  return fail(lookup_reason(err), false);
}

bool AccountCall::sync() noexcept {
  if (!changed_) return true;
  // Cleared before the attempt, so that after a failed sync the destructor does not try again.
  changed_ = false;
  if (sync_folder(kEtc) == 0) return true;
  // errno is copied as the lambda is made, before the reporting code can overwrite it.
  error_event<kSyncFailed>(function_, kEtc, [e = errno] { return ErrorText(e); });
  return fail(PASSWD_E_STORAGE, false);
}

}  // namespace libpasswd
