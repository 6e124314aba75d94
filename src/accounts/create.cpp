// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/call.hpp"
#include "accounts/delete.hpp"
#include "accounts/groups.hpp"
#include "accounts/mends.hpp"
#include "accounts/names.hpp"
#include "accounts/refusals.hpp"
#include "accounts/texts.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "history/history_ops.hpp"
#include "io/replace_file.hpp"
#include "libpasswd.h"
#include "log/error_text.hpp"
#include "log/report.hpp"
#include "privilege/priv_level.hpp"

namespace libpasswd {
namespace {

// The check-site numbers (kSite...) here and in the other operations, and the event texts with
// their misspellings ("retieving", "privilegies"), are what hosts and log readers of the device
// match byte for byte: fixed identifiers, kept as they are, not line numbers or prose to correct.
constexpr char kFn[] = "passwd_add_user_with_groups";
constexpr int kSiteArgs = 313;
constexpr int kSiteEnt = 334;
constexpr int kSiteGroupEnt = 342;
constexpr int kSiteGroups = 456;

constexpr char kInvalidShell[] = "%%%s-%s-%s: <%s> invalid shell for user '%s'";
constexpr char kDefaultGroupLookup[] = "%%%s-%s-%s: <%s> error retieving default group id: %s";
constexpr char kDefaultGroupId[] = "%%%s-%s-%s: <%s> invalid default group id";
constexpr char kNoDefaults[] = "libuser gave no defaults for the account";
constexpr char kNoHomeAttribute[] = "the account has no home directory attribute";
constexpr char kInvalidUid[] = "%%%s-%s-%s: <%s> created user '%s' has invalid uid";
constexpr char kInvalidGid[] = "%%%s-%s-%s: <%s> created user '%s' has invalid gid";
constexpr char kBaseHomedir[] = "%%%s-%s-%s: <%s> error creating base homedir: %s";
constexpr char kPopulateFailed[] = "%%%s-%s-%s: <%s> error creating %s: %s";
constexpr char kChownFailed[] = "%%%s-%s-%s: <%s> error change ownership for %s homedir content";
constexpr char kSetpassFailed[] = "%%%s-%s-%s: <%s> error setting password for user %s: %s";
constexpr char kJoinFailed[] = "%%%s-%s-%s: <%s> add user '%s' to group '%s' failed";
constexpr char kHistoryFailed[] = "%%%s-%s-%s: <%s> error save old password for user '%s'";
constexpr char kPrivFailed[] = "%%%s-%s-%s: <%s> error add privilegies level for user '%s'";
constexpr char kCreated[] = "%%%s-%s-%s: User %s has been created";

constexpr char kDefaultGroup[] = "nogroup";
constexpr char kAdminGroup[] = "admin";
constexpr char kBaseHome[] = "/mnt/config/home";
constexpr char kBaseHomeParent[] = "/mnt/config";
constexpr char kDefaultShell[] = "/usr/bin/clish";
constexpr int kHomeMode = 0755;
constexpr size_t kHomePathSize = 4096;

// What creation leaves for the step after the release.
struct Outcome {
  int result = -1;
  // A new account was added in this call and must be deleted again.
  bool roll_back = false;
  // This call made the home folder (it was not there before), so a roll-back removes it,
  // whoever owns what is in it by then; a folder that was there before stays.
  bool home_made = false;
};

bool path_exists(const char* path) noexcept {
  struct stat st;
  return lstat(path, &st) == 0;
}

// The home directory of the account `ent` (new, or existing and found at the lookup), made at
// `home` and given to the account, as the creation's steps after the add list them. False once
// reported; `out` tells the roll-back whether this call made the folder.
bool make_home(AccountCall& call, const char* username, const char* home, bool existing,
               Outcome& out) noexcept {
  lu_ent* ent = call.ent.get();
  const id_t uid = lu_ent_get_first_id(ent, LU_UIDNUMBER);
  if (uid == LU_VALUE_INVALID_ID) {
    error_event<kInvalidUid>(kFn, username);
    return fail(PASSWD_E_DATABASE, false);
  }
  const id_t gid = lu_ent_get_first_id(ent, LU_GIDNUMBER);
  if (gid == LU_VALUE_INVALID_ID) {
    error_event<kInvalidGid>(kFn, username);
    return fail(PASSWD_E_DATABASE, false);
  }
  bool base_made = false;
  if (lh_dir_is_exist(kBaseHome) == 0) {
    lh_dir_options options{};
    options.make_parents = 1;
    if (lh_dir_create(kBaseHome, &options, kHomeMode) != 0) {
      error_event<kBaseHomedir>(kFn, [e = errno] { return ErrorText(e); });
      return fail(PASSWD_E_HOME, false);
    }
    base_made = true;
  }
  const char* dir = lu_ent_get_first_string(ent, LU_HOMEDIRECTORY);
  if (dir == nullptr) {
    // The path was set before the add; an entity that lost it has nothing to populate.
    error_event<kPopulateFailed>(kFn, home, kNoHomeAttribute);
    return fail(PASSWD_E_HOME, false);
  }
  // A home folder that is there already is not this call's: a roll-back keeps it. One that is
  // not, the population makes, and a roll-back removes it even when the population stopped
  // half-way, before libuser gave the folder to the account. An existing account keeps its
  // populated home; libuser would refuse to populate it again, and a creation that a kill cut
  // off after the population could never be finished.
  const bool home_was_there = path_exists(dir);
  out.home_made = !home_was_there;
  if (!(existing && home_was_there)) {
    if (lu_homedir_populate(call.ctx.get(), nullptr, dir, uid, gid, kHomeMode, call.err.out()) ==
        FALSE) {
      error_event<kPopulateFailed>(kFn, dir, [&] { return call.err.text(); });
      return fail(PASSWD_E_HOME, false);
    }
  }
  if (lh_dir_chown_recursive(dir, uid, gid) != 0) {
    error_event<kChownFailed>(kFn, dir);
    return fail(PASSWD_E_HOME, false);
  }
  // The new home's name (and the base's, when this call made it) on the disk before the call
  // returns.
  if (out.home_made &&
      (sync_folder(kBaseHome) != 0 || (base_made && sync_folder(kBaseHomeParent) != 0))) {
    error_event<kPopulateFailed>(kFn, dir, [e = errno] { return ErrorText(e); });
    return fail(PASSWD_E_HOME, false);
  }
  return true;
}

// Runs every step up to the release, under the account lock `held` that the caller keeps for
// the roll-back; `call` releases slot, group entity, account entity and context, in that
// order, and the shadow lock, when it returns.
Outcome create(const AccountLock& held, const char* username, const char* encrypted,
               const char* shell, int history_depth, int create_homedir, int priv_lvl,
               const char* const* groups, unsigned int groups_count) noexcept {
  Outcome out;
  AccountCall call(kFn, kSiteEnt, held);
  if (!call.begin() || !mend_before_creation(call, username)) return out;

  // Before the lookup the call cannot know whether the account is new: no roll-back.
  if (!call.start()) return out;
  call.ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteEnt, "ent", call.ent.get())) return fail(PASSWD_E_NOMEM, out);
  call.group_ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteGroupEnt, "group_ent", call.group_ent.get())) {
    return fail(PASSWD_E_NOMEM, out);
  }

  const bool existing =
      lu_user_lookup_name(call.ctx.get(), username, call.ent.get(), call.err.out()) == TRUE;
  if (call.err.holds_error()) {
    // The lookup failed rather than found nothing (an unreadable shadow file, say), or found one
    // line while the other file could not be read: whether the account exists is unknown, so
    // nothing may be added and nothing rolled back.
    error_event<kAddFailed>(kFn, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, out);
  }

  if (!existing) {
    // Nothing is undone for a failure before the add: nothing of this call is there yet.
    if (lu_group_lookup_name(call.ctx.get(), kDefaultGroup, call.group_ent.get(),
                             call.err.out()) == FALSE) {
      error_event<kDefaultGroupLookup>(kFn, [&] { return call.err.text(); });
      return fail(lookup_reason(call.err, PASSWD_E_NO_GROUP), out);
    }
    const id_t default_gid = lu_ent_get_first_id(call.group_ent.get(), LU_GIDNUMBER);
    if (default_gid == LU_VALUE_INVALID_ID) {
      error_event<kDefaultGroupId>(kFn);
      return fail(PASSWD_E_DATABASE, out);
    }
    // libuser's defaults first, so that the two values below replace its own.
    if (lu_user_default(call.ctx.get(), username, FALSE, call.ent.get()) == FALSE) {
      // Without its defaults the entity is no account record; libuser's add would refuse it
      // with a programming error of its own and no reason.
      error_event<kAddFailed>(kFn, kNoDefaults);
      return fail(PASSWD_E_DATABASE, out);
    }
    lu_ent_set_id(call.ent.get(), LU_GIDNUMBER, default_gid);
    lu_ent_set_string(call.ent.get(), LU_GECOS, "");
  }

  char home[kHomePathSize];
  if (create_homedir != 0) {
    // It fits: the name was checked against the buffer.
    (void)std::snprintf(home, sizeof home, "%s/%s", kBaseHome, username);
    lu_ent_set_string(call.ent.get(), LU_HOMEDIRECTORY, home);
  }
  const char* const login_shell = shell != nullptr && shell[0] != '\0' ? shell : kDefaultShell;
  lu_ent_set_string(call.ent.get(), LU_LOGINSHELL, login_shell);

  call.changed();
  if (!existing) {
    if (lu_user_add(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
      error_event<kAddFailed>(kFn, [&] { return call.err.text(); });
      // libuser's own check of a new name (its length, its characters) says which.
      note_failure(call.err.code() == lu_error_name_bad ? PASSWD_E_INVALID : PASSWD_E_DATABASE);
      undo_failed_add(call, call.ent.get(), username);
      return out;
    }
    out.roll_back = true;
  } else if (lu_user_modify(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
    // The password step writes nothing but the password: the shell and the home path of an
    // existing account are written here, before a home is made for the path, or they would stay
    // in memory and the new home would belong to no account's record.
    error_event<kAddFailed>(kFn, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, out);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  // A level that an earlier account of the name left is not the new account's.
  if (!existing && !remove_stale_priv_lines(kFn, username)) return out;

  if (create_homedir != 0 && !make_home(call, username, home, existing, out)) return out;

  if (!call.hold()) return out;
  if (lu_user_setpass(call.ctx.get(), call.ent.get(), encrypted, TRUE, call.err.out()) ==
      FALSE) {
    error_event<kSetpassFailed>(kFn, username, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, out);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);

  // Before the first group's lookup, once the account is there: a creation refused or failed
  // before touches no group.
  {
    std::vector<std::string> joining = {kAdminGroup};
    for (unsigned int i = 0; groups != nullptr && i < groups_count; ++i) {
      if (groups[i] != nullptr) joining.emplace_back(groups[i]);
    }
    if (!align_before_group_writes(call, joining)) return out;
  }
  // Each membership notes the reason of its own failure.
  if (!call.hold()) return out;
  if (add_user_to_group(call.ctx.get(), username, kAdminGroup) != 0) {
    error_event<kJoinFailed>(kFn, username, kAdminGroup);
    return out;
  }
  if (groups_count > 0) {
    if (!check_not_equal(kFn, kSiteGroups, "groups_count > 0 && groups == NULL",
                         groups == nullptr ? 1 : 0, 1)) {
      return fail(PASSWD_E_INVALID, out);
    }
    for (unsigned int i = 0; i < groups_count; ++i) {
      if (!call.hold()) return out;
      if (add_user_to_group(call.ctx.get(), username, groups[i]) != 0) {
        error_event<kJoinFailed>(kFn, username, groups[i] != nullptr ? groups[i] : "(null)");
        return out;
      }
    }
  }
  {
    std::vector<std::string> joined = {kAdminGroup};
    for (unsigned int i = 0; i < groups_count; ++i) joined.emplace_back(groups[i]);
    GroupFiles files;
    (void)align_gshadow_members(joined, files);
  }
  // The account files reach the disk before the history and the level are written.
  if (!call.sync()) return out;

  // The history notes the reason of its own failure.
  if (save_old_pass(username, encrypted, history_depth) != 0) {
    error_event<kHistoryFailed>(kFn, username);
    return out;
  }
  if (priv_lvl > 0 && passwd_add_user_priv_lvl(username, priv_lvl) != 0) {
    error_event<kPrivFailed>(kFn, username);
    return fail(PASSWD_E_PRIV_FILE, out);
  }
  info_event<kCreated>(EventClass::Add, username);
  out.result = 0;
  out.roll_back = false;
  return out;
}

int add_user_with_groups(const char* username, const char* encrypted, const char* shell,
                         int history_depth, int create_homedir, int priv_lvl,
                         const char* const* groups, unsigned int groups_count) noexcept {
  if (!check_not_null(kFn, kSiteArgs, "username", username)) return fail(PASSWD_E_INVALID, -1);
  if (!check_not_null(kFn, kSiteArgs, "encrypted", encrypted)) return fail(PASSWD_E_INVALID, -1);
  // For an existing account too: it may have been made by a tool that takes any name, and the
  // home steps would hand a folder outside the base to it (accounts/names.hpp). An empty name
  // libuser takes for a programming error: its checks fail with no error set, and without them
  // (a GLib built with G_DISABLE_CHECKS) nothing would refuse it. A name with ':' would find
  // another account's record and give it the new password.
  // A home path that does not fit its buffer would be cut to another folder's.
  if (!is_account_name(username) || is_all_digits(username) ||
      (create_homedir != 0 && sizeof kBaseHome + std::strlen(username) >= kHomePathSize)) {
    error_event<kInvalidName>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  if (!accepts_hash<kSetpassFailed>(kFn, username, encrypted, history_depth) ||
      !accepts_recordable_name<kSetpassFailed>(kFn, username, history_depth)) {
    return -1;
  }
  // libuser stores a shell with ':' as it is, which gives the passwd line a field too many,
  // and refuses one with a line feed only after the shadow line is in: the account would be
  // half made, beyond the roll-back's reach. The shell is not logged.
  // White space in a shell splits it into words for whoever runs it.
  if (shell != nullptr && std::strpbrk(shell, ": \t\n\v\f\r") != nullptr) {
    error_event<kInvalidShell>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
  }
  // Held over the whole creation and its roll-back: no other caller of the library, in any
  // thread or process, sees the account half made or adds the same name meanwhile.
  AccountLock lock;
  if (!lock_accounts(kFn, lock)) return -1;
  const Outcome out = create(lock, username, encrypted, shell, history_depth, create_homedir,
                             priv_lvl, groups, groups_count);
  // After the release: the deletion opens a context of its own, under the same hold. The
  // creation's reason stays: the roll-back's failures come after it.
  if (out.result != 0 && out.roll_back) {
    (void)delete_user(lock, username,
                      out.home_made ? HomeDirectory::RemoveCreated : HomeDirectory::Keep);
  }
  return out.result;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_add_user_with_groups(const char* username, const char* encrypted,
                                           const char* shell, int history_depth,
                                           int create_homedir, int priv_lvl,
                                           const char* const* groups,
                                           unsigned int groups_count) noexcept {
  return libpasswd::at_boundary(-1, [&] {
    return libpasswd::add_user_with_groups(username, encrypted, shell, history_depth,
                                           create_homedir, priv_lvl, groups, groups_count);
  });
}

extern "C" int passwd_add_user(const char* username, const char* encrypted, const char* shell,
                               int history_depth, int create_homedir, int priv_lvl) noexcept {
  return libpasswd::at_boundary(-1, [&] {
    return libpasswd::add_user_with_groups(username, encrypted, shell, history_depth,
                                           create_homedir, priv_lvl, nullptr, 0);
  });
}
