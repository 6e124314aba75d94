// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include "accounts/password_step.hpp"
#include "accounts/whole.hpp"
#include "accounts/account_lock.hpp"
#include "frame/boundary.hpp"
#include "accounts/libuser.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"
#include "history/history_ops.hpp"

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
  // An empty password field lets anyone in without a password (pam_unix with nullok, as Debian
  // configures it).
  if (new_encrypted[0] == '\0') {
    error_event<kEmptyHash>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  WholeAccountCall call(kFn, kSiteEnt);
  if (!call.open(username)) return -1;
  if (!store_password<kSetpassFailed>(call.files, call.ent.get(), username, new_encrypted,
                                      call.err)) {
    return -1;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  if (!call.files.sync()) return -1;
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
