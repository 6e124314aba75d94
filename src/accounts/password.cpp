// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include "accounts/call.hpp"
#include "accounts/mends.hpp"
#include "accounts/refusals.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "history/history_ops.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_set_user_password";
constexpr int kSiteArgs = 625;
constexpr int kSiteEnt = 642;
constexpr char kSetpassFailed[] = "%%%s-%s-%s: <%s> error setting password for user '%s': %s";
constexpr char kHistoryFailed[] = "%%%s-%s-%s: <%s> can't save old password for user '%s'";
constexpr char kChanged[] = "%%%s-%s-%s: Password for user %s has been changed.";

// The hash is stored exactly as given, then recorded in the history; the change is announced
// only once both are done.
int set_user_password(const char* username, const char* new_encrypted, int history_depth) noexcept {
  if (!check_not_null(kFn, kSiteArgs, "username", username)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteArgs, "new_encrypted", new_encrypted)) {
    return fail(PASSWD_E_INVALID, -1);
  }
  if (!accepts_hash<kSetpassFailed>(kFn, username, new_encrypted, history_depth) ||
      !accepts_account_name(kFn, username) ||
      !accepts_recordable_name<kSetpassFailed>(kFn, username, history_depth)) {
    return -1;
  }
  AccountCall call(kFn, kSiteEnt);
  AccountLines lines;
  if (!call.begin() || !mend_existing_account(call, username, true, lines)) return -1;

  if (!call.start() || !call.look_up_account(username)) return -1;
  call.changed();
  // TRUE: the text is a hash already, stored as it is.
  if (lu_user_setpass(call.ctx.get(), call.ent.get(), new_encrypted, TRUE, call.err.out()) ==
      FALSE) {
    error_event<kSetpassFailed>(kFn, username, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, -1);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  if (!call.sync()) return -1;
  if (save_old_pass(username, new_encrypted, history_depth) != 0) {
    // The new password stays set; the history operation has logged and noted its own reason.
    error_event<kHistoryFailed>(kFn, username);
    return -1;
  }
  info_event<kChanged>(EventClass::Info, username);
  return 0;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_set_user_password(const char* username, const char* new_encrypted,
                                        int history_depth) noexcept {
  return libpasswd::at_boundary(
      -1, [&] { return libpasswd::set_user_password(username, new_encrypted, history_depth); });
}
