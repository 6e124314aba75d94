// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include "accounts/groups.hpp"
#include "accounts/account_lock.hpp"
#include "accounts/names.hpp"
#include "frame/boundary.hpp"
#include "accounts/libuser.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "add_user_to_group";
constexpr int kSiteCtx = 144;
constexpr int kSiteNames = 146;
constexpr int kSiteEnt = 155;
constexpr char kGroupMissing[] = "%%%s-%s-%s: <%s> group '%s' does not exist";
constexpr char kGroupNotModified[] = "%%%s-%s-%s: <%s> group '%s' could not be modified: %s";

constexpr char kExportedFn[] = "passwd_add_user_to_group";
constexpr int kSiteExportedNames = 196;

}  // namespace

int add_user_to_group(lu_context* ctx, AccountFiles& files, const char* username,
                      const char* groupname) noexcept {
  if (!check_not_null(kFn, kSiteCtx, "ctx", ctx)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteNames, "username", username)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteNames, "groupname", groupname)) return fail(PASSWD_E_INVALID, -1);
  // libuser writes a member name as it is, of any length (accounts/names.hpp).
  if (!is_joining_name(username)) {
    error_event<kInvalidName>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  if (!is_colon_free(groupname)) {
    error_event<kGroupMissing>(kFn, groupname);
    return fail(PASSWD_E_NO_GROUP, -1);
  }

  // Neither the account nor an existing membership is looked for first, nor the group in the
  // caller's context: each file's member list gets the name unless it lists it already, and a
  // group that /etc/group does not hold is missing. Each file is written on its own, from a
  // lookup under the shadow lock, so that a member another program added or removed meanwhile
  // stays as that program left it. (A lookup of its own here would read both files once more,
  // and libuser's reading of a member list grows with the square of its members.)
  ErrorSlot err;
  switch (change_group_membership(files, groupname, username, Membership::Add, err)) {
    case Step::Done:
    case Step::Unchanged: break;
    case Step::Reported: return -1;
    case Step::Missing:
      error_event<kGroupMissing>(kFn, groupname);
      return fail(PASSWD_E_NO_GROUP, -1);
    case Step::Failed:
      error_event<kGroupNotModified>(kFn, groupname, [&] { return err.text(); });
      return fail(PASSWD_E_DATABASE, -1);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);
  return 0;
}

namespace {

int add_user_to_group_in_own_context(const char* username, const char* groupname) noexcept {
  if (!check_not_null(kExportedFn, kSiteExportedNames, "username", username)) {
    return fail(PASSWD_E_INVALID, -1);
  }
  if (!check_not_null(kExportedFn, kSiteExportedNames, "groupname", groupname)) {
    return fail(PASSWD_E_INVALID, -1);
  }

  // Released in reverse: slot, context, the account files' contexts and lock, and last the
  // account lock.
  AccountLock lock;
  if (!lock_accounts(kExportedFn, lock)) return -1;
  AccountFiles files(kExportedFn, kSiteEnt);
  Context ctx;
  ErrorSlot err;

  if (!files.begin()) return -1;
  if (!open_context(kExportedFn, ctx, err)) return -1;
  // The internal operation reports and notes its own failures; nothing is added here.
  if (add_user_to_group(ctx.get(), files, username, groupname) != 0) return -1;
  return files.sync() ? 0 : -1;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_add_user_to_group(const char* username, const char* groupname) noexcept {
  return libpasswd::at_boundary(
      -1, [&] { return libpasswd::add_user_to_group_in_own_context(username, groupname); });
}
