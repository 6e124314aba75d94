// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include "accounts/call.hpp"
#include "accounts/mends.hpp"
#include "accounts/refusals.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_set_last_change_lifetime_password";
constexpr int kSiteUser = 1321;
constexpr int kSiteEnt = 1346;
constexpr char kBothUnchanged[] =
    "%%%s-%s-%s: <%s> both last_change and lifetime values are invalid";
constexpr char kModifyFailed[] = "%%%s-%s-%s: <%s> failed to modify aging information for %s: %s";
constexpr char kInvalidValue[] = "%%%s-%s-%s: <%s> invalid %s value %d";

// The C library reads a shadow field below -1 as no entry at all: getspnam finds nothing, and
// the account can no longer log in. -1 is the empty field (libuser writes it so), 0 a day.
[[nodiscard]] bool refused_value(const char* field, int value) noexcept {
  if (value == PASSWD_AGING_UNCHANGED || value >= -1) return false;
  error_event<kInvalidValue>(kFn, field, value);
  note_failure(PASSWD_E_INVALID);
  return true;
}

int set_aging(const char* user, int last_change, int lifetime) noexcept {
  if (!check_not_null(kFn, kSiteUser, "user", user)) return fail(PASSWD_E_INVALID, -1);
  if (last_change == PASSWD_AGING_UNCHANGED && lifetime == PASSWD_AGING_UNCHANGED) {
    error_event<kBothUnchanged>(kFn);
    return fail(PASSWD_E_INVALID, -1);
  }
  if (refused_value("last_change", last_change) || refused_value("lifetime", lifetime)) return -1;
  if (!accepts_account_name(kFn, user)) return -1;
  AccountCall call(kFn, kSiteEnt);
  AccountLines lines;
  if (!call.begin() || !mend_existing_account(call, user, false, lines)) return -1;

  if (!call.start() || !call.look_up_account(user)) return -1;
  // The values go to libuser as they are, without a unit conversion.
  if (last_change != PASSWD_AGING_UNCHANGED) {
    lu_ent_set_long(call.ent.get(), LU_SHADOWLASTCHANGE, last_change);
  }
  if (lifetime != PASSWD_AGING_UNCHANGED) lu_ent_set_long(call.ent.get(), LU_SHADOWMAX, lifetime);
  call.changed();
  if (lu_user_modify(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
    error_event<kModifyFailed>(kFn, user, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, -1);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  return call.sync() ? 0 : -1;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_set_last_change_lifetime_password(const char* user, int last_change,
                                                        int lifetime) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::set_aging(user, last_change, lifetime); });
}

// Both narrower setters are the same operation with a field kept, and their events name it.
extern "C" int passwd_set_last_change_password(const char* user, int last_change) noexcept {
  return libpasswd::at_boundary(
      -1, [&] { return libpasswd::set_aging(user, last_change, PASSWD_AGING_UNCHANGED); });
}

extern "C" int passwd_set_lifetime_password(const char* user, int lifetime) noexcept {
  return libpasswd::at_boundary(
      -1, [&] { return libpasswd::set_aging(user, PASSWD_AGING_UNCHANGED, lifetime); });
}
