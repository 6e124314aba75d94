// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libpasswd.h"

#include "accounts/call.hpp"
#include "accounts/groups.hpp"
#include "accounts/libuser.hpp"
#include "accounts/mends.hpp"
#include "accounts/names.hpp"
#include "frame/boundary.hpp"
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

int add_user_to_group(lu_context* ctx, const char* username, const char* groupname) noexcept {
  if (!check_not_null(kFn, kSiteCtx, "ctx", ctx)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteNames, "username", username)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteNames, "groupname", groupname)) return fail(PASSWD_E_INVALID, -1);
  // libuser writes a member name as it is, of any length (accounts/names.hpp).
  if (!is_joining_name(username)) {
    error_event<kInvalidName>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  // Such a name would find another group's line.
  if (!is_colon_free(groupname)) {
    error_event<kGroupMissing>(kFn, groupname);
    return fail(PASSWD_E_NO_GROUP, -1);
  }

  // Released in reverse: the slot, then the entity.
  Entity ent(lu_ent_new());
  ErrorSlot err;
  if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) return fail(PASSWD_E_NOMEM, -1);
  if (lu_group_lookup_name(ctx, groupname, ent.get(), err.out()) == FALSE ||
      err.holds_error()) {
    error_event<kGroupMissing>(kFn, groupname);
    return fail(lookup_reason(err, PASSWD_E_NO_GROUP), -1);
  }
  // Neither the account nor an existing membership is looked for: libuser adds a name its
  // list holds already only once.
  {
    const StringValue member(username);
    lu_ent_add(ent.get(), LU_MEMBERNAME, member.get());
  }
  if (lu_group_modify(ctx, ent.get(), err.out()) == FALSE) {
    error_event<kGroupNotModified>(kFn, groupname, [&] { return err.text(); });
    undo_half_join(groupname, username);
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
  AccountCall call(kExportedFn, kSiteEnt);
  if (!call.begin()) return -1;
  // Only for a join that add_user_to_group will not refuse before its lookup.
  if (is_joining_name(username) && is_colon_free(groupname) &&
      !align_before_group_writes(call, {groupname})) {
    return -1;
  }
  if (!call.start()) return -1;
  call.changed();
  // The internal operation reports and notes its own failures; nothing is added here.
  if (add_user_to_group(call.ctx.get(), username, groupname) != 0) return -1;
  GroupFiles files;
  (void)align_gshadow_members({groupname}, files);
  return call.sync() ? 0 : -1;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_add_user_to_group(const char* username, const char* groupname) noexcept {
  return libpasswd::at_boundary(
      -1, [&] { return libpasswd::add_user_to_group_in_own_context(username, groupname); });
}
