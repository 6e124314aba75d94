// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/delete.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>

#include "accounts/home_tree.hpp"
#include "frame/account.hpp"
#include "frame/names.hpp"
#include "frame/boundary.hpp"
#include "frame/libuser.hpp"
#include "frame/report.hpp"
#include "libpasswd.h"
#include "privilege/priv_level.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_delete_user";
constexpr int kSiteUsername = 513;
constexpr int kSiteEnt = 580;
constexpr char kGroupQueryFailed[] =
    "%%%s-%s-%s: <%s> error looking up for groups of user '%s': %s";
constexpr char kGroupNotWritten[] = "%%%s-%s-%s: <%s> can't delete user '%s' from group '%s': %s";
constexpr char kNamelessGroupNotWritten[] =
    "%%%s-%s-%s: <%s> can't delete user '%s' from group with gid '%jd': %s";
constexpr char kNotDeleted[] = "%%%s-%s-%s: <%s> user '%s' could not be deleted: %s";
constexpr char kHomeNotRemoved[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': %s";
constexpr char kHomeKept[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': `%s' %s";
constexpr char kRemoved[] = "%%%s-%s-%s: User %s has been removed";
// Why a home folder stays, whoever owns it.
constexpr char kRootAccountHome[] = "is the home of an account with UID 0";
constexpr char kRootDirectory[] = "is the root directory";
constexpr char kRelativeHome[] = "is not an absolute path";
constexpr char kDotComponent[] = "has a '.' or '..' component";

// The group entities libuser returned, owned: libuser gives the array no element free
// function. Entities are freed one by one as they are handled; whatever is left, and the
// array, go when the list does.
class GroupList {
 public:
  explicit GroupList(GPtrArray* list) noexcept : list_(list) {}
  GroupList(const GroupList&) = delete;
  GroupList& operator=(const GroupList&) = delete;
  ~GroupList() {
    if (list_ == nullptr) return;
    for (guint i = 0; i < list_->len; ++i) free_entity(i);
    g_ptr_array_free(list_, TRUE);
  }

  [[nodiscard]] guint size() const noexcept { return list_ != nullptr ? list_->len : 0; }
  [[nodiscard]] lu_ent* at(guint i) const noexcept {
    return static_cast<lu_ent*>(g_ptr_array_index(list_, i));
  }
  void free_entity(guint i) noexcept {
    if (auto* ent = at(i); ent != nullptr) {
      lu_ent_free(ent);
      g_ptr_array_index(list_, i) = nullptr;
    }
  }

 private:
  GPtrArray* list_;
};

// libuser's ids are unsigned 32-bit; widened without sign, the invalid id prints 4294967295.
intmax_t printable_gid(id_t gid) noexcept {
  return static_cast<intmax_t>(static_cast<uint32_t>(gid));
}

// A home directory that is not there has nothing left to remove: no path at all, or a path
// that leads nowhere. Anything else, libuser is asked to remove.
bool home_is_missing(const char* home) noexcept {
  if (home == nullptr || home[0] == '\0') return true;
  struct stat st;
  return lstat(home, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Why the home folder `home` of an account with `uid` is never removed, or null when it may
// be. An account with UID 0 owns what root owns, and "/" or a path that climbs with ".."
// leads out of any home: ownership alone would let the removal take the system with it.
const char* kept_home_reason(const char* home, id_t uid) noexcept {
  if (uid == 0) return kRootAccountHome;
  if (home[0] != '/') return kRelativeHome;
  bool only_slashes = true;
  for (const char* p = home; *p != '\0';) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != '\0' && *p != '/') ++p;
    const size_t length = static_cast<size_t>(p - start);
    if (length == 0) continue;
    only_slashes = false;
    if (start[0] == '.' && (length == 1 || (length == 2 && start[1] == '.'))) return kDotComponent;
  }
  return only_slashes ? kRootDirectory : nullptr;
}

}  // namespace

int delete_user(const AccountLock& /*held*/, const char* username, HomeDirectory home) noexcept {
  // Before any context, and whatever its result: the lines go even if the account cannot.
  (void)change_user_priv_lvl(username, -1);
  if (!names_a_record(username)) {
    error_event<kUserMissing>(kFn, username);
    return -1;
  }

  // Released in reverse: slot, account entity, context.
  Context ctx;
  Entity ent;
  ErrorSlot err;

  ctx = start_context(err);
  if (!ctx) {
    error_event<kInitFailed>(kFn, [&] { return err.text(); });
    return -1;
  }
  {
    // Freed before the slot on a failure, and before the "group" flush after the last group.
    GroupList groups(lu_groups_enumerate_by_user_full(ctx.get(), username, err.out()));
    // libuser can return a list and still report an error: the slot decides.
    if (err.holds_error()) {
      error_event<kGroupQueryFailed>(kFn, username, [&] { return err.text(); });
      err.clear();
      return -1;
    }
    for (guint i = 0; i < groups.size(); ++i) {
      lu_ent* group = groups.at(i);
      const char* name = lu_ent_get_first_string(group, LU_GROUPNAME);
      const id_t gid = lu_ent_get_first_id(group, LU_GIDNUMBER);
      {
        // The name need not be a member; libuser removes what is there.
        const StringValue member(username);
        lu_ent_del(group, LU_MEMBERNAME, member.get());
      }
      // Each group is written on its own from the entity libuser returned; the first refusal
      // stops the deletion with the account still in place.
      if (lu_group_modify(ctx.get(), group, err.out()) == FALSE) {
        if (name != nullptr) {
          error_event<kGroupNotWritten>(kFn, username, name, [&] { return err.text(); });
        } else {
          error_event<kNamelessGroupNotWritten>(kFn, username, printable_gid(gid),
                                                [&] { return err.text(); });
        }
        return -1;
      }
      groups.free_entity(i);
    }
  }
  // Once for the whole series, also when it was empty.
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);

  ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) return -1;
  if (lu_user_lookup_name(ctx.get(), username, ent.get(), err.out()) == FALSE) {
    error_event<kUserMissing>(kFn, username);
    return -1;
  }
  const id_t uid = lu_ent_get_first_id(ent.get(), LU_UIDNUMBER);
  if (lu_user_delete(ctx.get(), ent.get(), err.out()) == FALSE) {
    error_event<kNotDeleted>(kFn, username, [&] { return err.text(); });
    return -1;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);

  // Only a directory that belongs to the account is removed: the home attribute may name one
  // that does not ("/mnt/config/home/." for an account named "."), and a roll-back removes
  // only what its own call made. The account stays deleted when the removal fails.
  const char* dir = lu_ent_get_first_string(ent.get(), LU_HOMEDIRECTORY);
  if (home != HomeDirectory::Keep && !home_is_missing(dir)) {
    if (const char* reason = kept_home_reason(dir, uid); reason != nullptr) {
      error_event<kHomeKept>(kFn, username, dir, reason);
      return -1;
    }
    // A roll-back removes the folder its call made whoever owns it; a deletion only the
    // account's own (accounts/home_tree.hpp).
    HomeRemoval removal(username);
    const uid_t owner = static_cast<uid_t>(uid);
    if (!removal.remove(dir, home == HomeDirectory::RemoveCreated ? nullptr : &owner)) {
      error_event<kHomeNotRemoved>(kFn, username, [&] { return removal.reason(); });
      return -1;
    }
  }
  info_event<kRemoved>(EventClass::Del, username);
  return 0;
}

}  // namespace libpasswd

namespace libpasswd {
namespace {

int delete_user_under_own_lock(const char* username) noexcept {
  if (!check_not_null(kFn, kSiteUsername, "username", username)) return -1;
  // Held from before the privilege lines go until after the home directory.
  AccountLock lock;
  if (!lock_accounts(kFn, lock)) return -1;
  return delete_user(lock, username, HomeDirectory::Remove);
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_delete_user(const char* username) noexcept {
  return libpasswd::at_boundary(-1,
                                [&] { return libpasswd::delete_user_under_own_lock(username); });
}
