// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/delete.hpp"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_files.hpp"
#include "accounts/home_tree.hpp"
#include "io/replace_file.hpp"
#include "accounts/account_lock.hpp"
#include "accounts/open_account.hpp"
#include "accounts/names.hpp"
#include "frame/boundary.hpp"
#include "log/error_text.hpp"
#include "accounts/libuser.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"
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
constexpr char kNotDeleted[] = "%%%s-%s-%s: <%s> user '%s' could not be deleted: %s";
constexpr char kHomeNotRemoved[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': %s";
constexpr char kHomeKept[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': `%s' %s";
constexpr char kInUse[] = "%%%s-%s-%s: <%s> user '%s' is currently used by process %d";
constexpr char kRemoved[] = "%%%s-%s-%s: User %s has been removed";
// Why a home folder stays, whoever owns it.
constexpr char kRootAccountHome[] = "is the home of an account with UID 0";
constexpr char kRootDirectory[] = "is the root directory";
constexpr char kRelativeHome[] = "is not an absolute path";
constexpr char kDotComponent[] = "has a '.' or '..' component";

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


// Removes the home directory of the account `ent` as `home` says. Only a directory that belongs
// to the account is removed: the home attribute may name one that does not
// ("/mnt/config/home/." for an account named "."), and a roll-back removes only what its own
// call made. False once reported; the slot is empty again on return. The deletion goes on after
// a failure, so none is noted here.
bool remove_home(lu_ent* ent, const char* username, HomeDirectory home) noexcept {
  const char* dir = lu_ent_get_first_string(ent, LU_HOMEDIRECTORY);
  if (home == HomeDirectory::Keep || home_is_missing(dir)) return true;
  const id_t uid = lu_ent_get_first_id(ent, LU_UIDNUMBER);
  if (const char* reason = kept_home_reason(dir, uid); reason != nullptr) {
    error_event<kHomeKept>(kFn, username, dir, reason);
    return false;
  }
  // A roll-back removes the folder its call made whoever owns it; a deletion only the
  // account's own (accounts/home_tree.hpp).
  HomeRemoval removal(username);
  const uid_t owner = static_cast<uid_t>(uid);
  if (!removal.remove(dir, home == HomeDirectory::RemoveCreated ? nullptr : &owner)) {
    error_event<kHomeNotRemoved>(kFn, username, [&] { return removal.reason(); });
    return false;
  }
  // The home's name off the disk before the account's lines go: after a power cut the
  // account is still there for as long as its home is.
  char parent[PATH_MAX];
  if (std::snprintf(parent, sizeof parent, "%s", dir) >= static_cast<int>(sizeof parent)) {
    errno = ENAMETOOLONG;
  } else {
    // "/mnt/config/home/op1/" -> "/mnt/config/home": the home's parent holds its name.
    size_t end = std::strlen(parent);
    while (end > 1 && parent[end - 1] == '/') --end;
    while (end > 1 && parent[end - 1] != '/') --end;
    if (end > 1) --end;
    parent[end] = '\0';
    if (sync_folder(parent) == 0) return true;
  }
  error_event<kHomeNotRemoved>(kFn, username, [e = errno] { return ErrorText(e); });
  return false;
}

// Removes `username` from both member lists (group and gshadow) of the group `group`. False once
// reported.
bool leave_group(AccountFiles& files, const char* group, const char* username,
                 ErrorSlot& err) noexcept {
  switch (change_group_membership(files, group, username, Membership::Remove, err)) {
    case Step::Done:
    case Step::Unchanged:
    case Step::Missing: return true;
    case Step::Reported: return false;
    case Step::Failed: break;
  }
  error_event<kGroupNotWritten>(kFn, username, group, [&] { return err.text(); });
  return fail(PASSWD_E_DATABASE, false);
}

// Removes `username` from every member list of both group files, whatever libuser reports for
// the account: libuser lists the groups of /etc/group alone, and none for a name without a
// passwd line, while a deletion killed between the two files of a group left the name in
// /etc/gshadow only, or one killed after the passwd line left a shadow line without one. Group by
// group, each in both files; the first refusal stops the deletion with the account still in
// place. False once reported.
bool leave_groups(AccountFiles& files, const char* username, ErrorSlot& err) noexcept {
  std::vector<std::string> groups;
  if (!groups_listing(username, groups)) {
    const int error = errno;
    error_event<kGroupQueryFailed>(kFn, username, [error] { return ErrorText(error); });
    return fail(error == ENOMEM ? PASSWD_E_NOMEM : PASSWD_E_STORAGE, false);
  }
  for (const std::string& group : groups) {
    if (!leave_group(files, group.c_str(), username, err)) return false;
  }
  return true;
}

// The first process (by id) whose real, effective, saved or file-system user id is `uid`, or 0
// for none. A process that ends while it is read is no longer one, nor is one that has ended.
pid_t process_of(id_t uid) noexcept {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t first = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || (first != 0 && pid >= first)) continue;
    char path[64];
    (void)std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* status = std::fopen(path, "re");
    if (status == nullptr) continue;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      // A process that has ended, and waits for its parent to collect it, runs nothing.
      char state = '\0';
      if (std::sscanf(line, "State: %c", &state) == 1 && state == 'Z') break;
      unsigned long ids[4];
      if (std::sscanf(line, "Uid: %lu %lu %lu %lu", &ids[0], &ids[1], &ids[2], &ids[3]) != 4) {
        continue;
      }
      if (std::find(std::begin(ids), std::end(ids), static_cast<unsigned long>(uid)) !=
          std::end(ids)) {
        first = static_cast<pid_t>(pid);
      }
      break;
    }
    (void)std::fclose(status);
  }
  (void)closedir(proc);
  return first;
}

// Before anything changes: an account with UID 0 is refused, and so is one a running process
// still uses, whose next owner of the freed UID would inherit it (as userdel does without -f).
// True when the deletion may go on; a name without a passwd line has nothing of either.
bool may_delete(AccountFiles& files, const char* username, ErrorSlot& err) noexcept {
  lu_context* ctx = files.context(Module::Files, err);
  if (ctx == nullptr) return false;
  Entity ent(files.new_entity());
  if (!ent) return false;
  if (lu_user_lookup_name(ctx, username, ent.get(), err.out()) == FALSE) {
    // Found nothing: a name without a passwd line. Failed: what the account is stays unknown.
    if (!err.holds_error()) return true;
    error_event<kUserMissing>(kFn, username);
    err.clear();
    return fail(PASSWD_E_DATABASE, false);
  }
  const id_t uid = lu_ent_get_first_id(ent.get(), LU_UIDNUMBER);
  if (uid == LU_VALUE_INVALID_ID) return true;
  if (uid == 0) {
    error_event<kUidZeroRefused>(kFn, username);
    return fail(PASSWD_E_PROTECTED, false);
  }
  if (const pid_t pid = process_of(uid); pid != 0) {
    error_event<kInUse>(kFn, username, static_cast<int>(pid));
    return fail(PASSWD_E_IN_USE, false);
  }
  return true;
}

}  // namespace

int delete_user(const AccountLock& /*held*/, const char* username, HomeDirectory home) noexcept {
  // Released in reverse: slot, account entity, context, the account files' contexts and lock.
  AccountFiles files(kFn, kSiteEnt);
  Context ctx;
  Entity ent;
  ErrorSlot err;
  if (is_refused_name(username)) {
    error_event<kInvalidName>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  // Such a name would find another account's record.
  if (!is_colon_free(username)) {
    error_event<kUserMissing>(kFn, username);
    return fail(PASSWD_E_NO_USER, -1);
  }
  if (!may_delete(files, username, err)) return -1;

  // Before any context, and whatever its result: the lines go even if the account cannot. A
  // removal that failed is said at once, and makes the deletion's result -1 however the rest
  // goes, so that the caller knows the level stayed: the reason is then the failure that ended
  // the deletion, or, when the rest was done, PASSWD_E_PARTIAL.
  const bool levels_removed = apart([&] { return change_user_priv_lvl(username, -1) == 0; });
  if (!levels_removed) error_event<kPrivNotRemoved>(kFn, username);

  if (!files.begin()) return -1;
  if (!open_context(kFn, ctx, err)) return -1;
  if (!leave_groups(files, username, err)) return -1;
  // Once for the whole series, also when it was empty.
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);

  ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) return fail(PASSWD_E_NOMEM, -1);
  if (!files.hold()) return -1;
  if (lu_user_lookup_name(ctx.get(), username, ent.get(), err.out()) == FALSE ||
      err.holds_error()) {
    error_event<kUserMissing>(kFn, username);
    return fail(lookup_reason(err), -1);
  }
  // A shadow line alone is what a deletion killed between the two files left (or another
  // program): removed, it leaves no trace of the account, as a whole deletion does.
  if (lines_of(ent.get()) == Lines::ShadowOnly) {
    switch (remove_shadow_line(files, username, err)) {
      case Step::Done:
      case Step::Unchanged:
      case Step::Missing: break;
      case Step::Reported: return -1;
      case Step::Failed:
        error_event<kNotDeleted>(kFn, username, [&] { return err.text(); });
        return fail(PASSWD_E_DATABASE, -1);
    }
    lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
    if (!files.sync()) return -1;
    if (!levels_removed) return fail(PASSWD_E_PARTIAL, -1);
    info_event<kRemoved>(EventClass::Del, username);
    return 0;
  }
  // The home goes before the account's lines: a deletion killed in between leaves an account
  // that the next deletion finds and finishes, never a home that no account names any more.
  const bool home_removed = remove_home(ent.get(), username, home);
  files.changed();
  if (lu_user_delete(ctx.get(), ent.get(), err.out()) == FALSE) {
    error_event<kNotDeleted>(kFn, username, [&] { return err.text(); });
    return fail(PASSWD_E_DATABASE, -1);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  if (!files.sync()) return -1;
  // The account is gone; its home or its level stayed.
  if (!home_removed || !levels_removed) return fail(PASSWD_E_PARTIAL, -1);
  info_event<kRemoved>(EventClass::Del, username);
  return 0;
}

}  // namespace libpasswd

namespace libpasswd {
namespace {

int delete_user_under_own_lock(const char* username) noexcept {
  if (!check_not_null(kFn, kSiteUsername, "username", username)) return fail(PASSWD_E_INVALID, -1);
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
