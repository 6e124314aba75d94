// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include <cstring>

#include "accounts/lock.hpp"
#include "accounts/whole.hpp"
#include "accounts/account_lock.hpp"
#include "frame/boundary.hpp"
#include "accounts/libuser.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "user_set_lock";
constexpr int kSiteUser = 1401;
constexpr int kSiteEnt = 1419;
constexpr char kLockFailed[] = "%%%s-%s-%s: <%s> user '%s' could not be locked: %s";
constexpr char kUnlockFailed[] = "%%%s-%s-%s: <%s> user '%s' could not be unlocked: %s";
// libuser 0.64 answers success for some password fields it leaves as they were ("abc", say).
constexpr char kLockNotApplied[] = "the password field was left unlocked";

// Whether the lock took, judged from the entity as libuser refreshed it afterwards and from the
// shadow field that the lookup under the lock found (`found`, null when unknown). The password
// field is the shadow field when the shadow module keeps one, otherwise the field of the passwd
// file. libuser gives the lock of /etc/.pwd.lock back after each file it writes and refreshes the
// entity after its last, so a password that another program (pam_unix, chpasswd) set since may
// show there unlocked: a shadow field other than the one found was written after the lookup, and
// the call ends as if that program had come after the lock. Unlocked and still the field found,
// libuser left it as it was.
bool lock_applied(lu_ent* ent, const char* found) noexcept {
  const char* shadow = lu_ent_get_first_string(ent, LU_SHADOWPASSWORD);
  const char* field = shadow != nullptr ? shadow : lu_ent_get_first_string(ent, LU_USERPASSWORD);
  if (field == nullptr) return false;
  if (field[0] == '!') return true;
  return shadow != nullptr && found != nullptr && std::strcmp(shadow, found) != 0;
}

}  // namespace

int user_set_lock(const char* user, bool lock) noexcept {
  if (!check_not_null(kFn, kSiteUser, "user", user)) return fail(PASSWD_E_INVALID, -1);
  WholeAccountCall call(kFn, kSiteEnt);
  if (!call.open(user)) return -1;
  // libuser changes the password field of each file in place, reading it under its own hold
  // of the shadow lock: what another program wrote meanwhile stays.
  call.files.changed();
  if (lock) {
    const Text found(g_strdup(lu_ent_get_first_string(call.ent.get(), LU_SHADOWPASSWORD)));
    if (lu_user_lock(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
      error_event<kLockFailed>(kFn, user, [&] { return call.err.text(); });
      return fail(PASSWD_E_DATABASE, -1);
    }
    if (!lock_applied(call.ent.get(), found.get())) {
      error_event<kLockFailed>(kFn, user, kLockNotApplied);
      return fail(PASSWD_E_DATABASE, -1);
    }
  } else {
    // Plain lu_user_unlock strips every leading '!', so "!!" (no password set) would become an
    // empty field: an account anyone could log in to. This variant refuses that.
    if (lu_user_unlock_nonempty(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
      error_event<kUnlockFailed>(kFn, user, [&] { return call.err.text(); });
      return fail(
          call.err.code() == lu_error_unlock_empty ? PASSWD_E_NO_PASSWORD : PASSWD_E_DATABASE, -1);
    }
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  return call.files.sync() ? 0 : -1;
}

}  // namespace libpasswd

extern "C" int passwd_user_lock(const char* user) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::user_set_lock(user, true); });
}

extern "C" int passwd_user_unlock(const char* user) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::user_set_lock(user, false); });
}
