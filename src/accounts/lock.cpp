// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include <string>

#include "accounts/call.hpp"
#include "accounts/lock.hpp"
#include "accounts/mends.hpp"
#include "accounts/refusals.hpp"
#include "frame/boundary.hpp"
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

// Whether the lock took, judged from /etc/shadow as the library reads it after libuser's write,
// beside the field that it read there before the operation's first step (`before`). libuser gives
// the lock of /etc/.pwd.lock back after each file it writes, so a password that another program
// (pam_unix, chpasswd) set since may show there unlocked: a field other than the one found was
// written after the lock, and the call ends as if that program had come after it. Unlocked and
// still the field found, libuser left it as it was. An account that /etc/shadow does not hold
// (one of another module of libuser's) is libuser's to judge.
bool lock_applied(const char* user, const AccountLines& before) noexcept {
  if (!before.shadow) return true;
  AccountLines after;
  read_lines(user, after, AccountFile::Shadow);
  if (!after.shadow) return true;
  if (after.shadow_field.compare(0, 1, "!") == 0) return true;
  return after.shadow_field != before.shadow_field;
}

}  // namespace

int user_set_lock(const char* user, bool lock) noexcept {
  if (!check_not_null(kFn, kSiteUser, "user", user)) return fail(PASSWD_E_INVALID, -1);
  if (!accepts_account_name(kFn, user)) return -1;
  AccountCall call(kFn, kSiteEnt);
  AccountLines lines;
  if (!call.begin() || !mend_existing_account(call, user, true, lines)) return -1;

  if (!call.start() || !call.look_up_account(user)) return -1;
  call.changed();
  if (lock) {
    if (lu_user_lock(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
      error_event<kLockFailed>(kFn, user, [&] { return call.err.text(); });
      return fail(PASSWD_E_DATABASE, -1);
    }
    if (!lock_applied(user, lines)) {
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
  return call.sync() ? 0 : -1;
}

}  // namespace libpasswd

extern "C" int passwd_user_lock(const char* user) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::user_set_lock(user, true); });
}

extern "C" int passwd_user_unlock(const char* user) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::user_set_lock(user, false); });
}
