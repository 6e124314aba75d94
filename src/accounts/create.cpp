// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "accounts/account_files.hpp"
#include "accounts/delete.hpp"
#include "accounts/groups.hpp"
#include "accounts/password_step.hpp"
#include "accounts/whole.hpp"
#include "accounts/account_lock.hpp"
#include "accounts/open_account.hpp"
#include "accounts/names.hpp"
#include "privilege/priv_level.hpp"
#include "frame/boundary.hpp"
#include "accounts/libuser.hpp"
#include "log/error_text.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"
#include "history/history_ops.hpp"
#include "io/replace_file.hpp"
#include "libpasswd.h"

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
constexpr char kAddFailed[] = "%%%s-%s-%s: <%s> account creation failed: %s";
constexpr char kAddNotUndone[] =
    "%%%s-%s-%s: <%s> what the failed add of user '%s' wrote could not be removed: %s";
constexpr char kNoDefaults[] = "libuser gave no defaults for the account";
constexpr char kNoHomeAttribute[] = "the account has no home directory attribute";
constexpr char kNoPasswdLine[] = "the account has no passwd entry";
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

// The attributes of the two lines that libuser's add writes: the passwd line (files module)
// and the shadow line (shadow module). A lookup shows a line by its first attribute.
constexpr const char* kPasswdPart[] = {LU_UIDNUMBER, LU_GIDNUMBER, LU_GECOS, LU_HOMEDIRECTORY,
                                       LU_LOGINSHELL};
constexpr const char* kShadowPart[] = {LU_SHADOWPASSWORD, LU_SHADOWLASTCHANGE, LU_SHADOWMIN,
                                       LU_SHADOWMAX,      LU_SHADOWWARNING,    LU_SHADOWINACTIVE,
                                       LU_SHADOWEXPIRE,   LU_SHADOWFLAG};

// Whether `found` holds the line of `part` as `added` would have written it: absent counts as
// written (nothing of another's is there), present only when every attribute is the same.
template <size_t N>
bool part_is_ours(lu_ent* added, lu_ent* found, const char* const (&part)[N]) noexcept {
  if (!lu_ent_has(found, part[0])) return true;
  for (const char* attribute : part) {
    const Text mine(lu_ent_get_first_value_strdup(added, attribute));
    const Text there(lu_ent_get_first_value_strdup(found, attribute));
    // An empty field reads back as an empty value or none at all.
    const char* a = mine ? mine.get() : "";
    const char* b = there ? there.get() : "";
    if (std::strcmp(a, b) != 0) return false;
  }
  return true;
}

// libuser's add writes the passwd line and then the shadow line, and keeps what one module
// wrote when the other refuses: with the uid taken meanwhile by another program, the shadow
// line stays alone, and every later creation of the name finds an account without a uid. The
// lookup before the add found nothing under the name, so whatever is there now was written
// either by this add or by another program since. It is removed only when every line that is
// there is this add's own, with the entity that was handed to the add: an account of that name
// that another program made stays as it is.
void undo_failed_add(AccountFiles& files, lu_context* ctx, lu_ent* added,
                     const char* username) noexcept {
  // The creation's slot holds the add's error. Released in reverse: slot, entity.
  Entity found;
  ErrorSlot err;
  found.reset(lu_ent_new());
  if (!found) return;
  if (lu_user_lookup_name(ctx, username, found.get(), err.out()) == FALSE) return;
  if (!part_is_ours(added, found.get(), kPasswdPart) ||
      !part_is_ours(added, found.get(), kShadowPart)) {
    return;
  }
  files.changed();
  if (lu_user_delete(ctx, added, err.out()) == FALSE) {
    error_event<kAddNotUndone>(kFn, username, [&] { return err.text(); });
    return;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
}

// What the lookup before the add leaves the creation with.
enum class Found { New, Existing, Failed };

// Looks the name up and brings half an account to a state the creation can go on from: a
// shadow line alone is no account, and is removed (a deletion killed half-way left it, or
// another program); a passwd line alone gets its shadow line and is the existing account.
// Failures are reported; nothing is rolled back for them.
Found look_up(AccountFiles& files, lu_context* ctx, const char* username, Entity& ent,
              ErrorSlot& err) noexcept {
  const bool found = lu_user_lookup_name(ctx, username, ent.get(), err.out()) == TRUE;
  if (err.holds_error()) {
    // The lookup failed rather than found nothing (an unreadable shadow file, say), or found
    // one line while the other file could not be read: whether the account exists is unknown,
    // so nothing may be added and nothing rolled back.
    error_event<kAddFailed>(kFn, [&] { return err.text(); });
    return fail(PASSWD_E_DATABASE, Found::Failed);
  }
  if (!found) return Found::New;
  if (lu_ent_get_first_id(ent.get(), LU_UIDNUMBER) == 0) {
    error_event<kUidZeroRefused>(kFn, username);
    return fail(PASSWD_E_PROTECTED, Found::Failed);
  }
  switch (lines_of(ent.get())) {
    case Lines::Whole: return Found::Existing;
    case Lines::None: return Found::New;
    case Lines::ShadowOnly:
      switch (remove_shadow_line(files, username, err)) {
        case Step::Done:
        case Step::Unchanged:
        case Step::Missing: break;
        case Step::Reported: return Found::Failed;
        case Step::Failed:
          error_event<kAddFailed>(kFn, [&] { return err.text(); });
          return fail(PASSWD_E_DATABASE, Found::Failed);
      }
      ent.reset(lu_ent_new());
      if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) {
        return fail(PASSWD_E_NOMEM, Found::Failed);
      }
      return Found::New;
    case Lines::PasswdOnly: break;
  }
  switch (add_shadow_line(files, ent.get(), err)) {
    case Step::Done:
    case Step::Unchanged: break;
    case Step::Reported: return Found::Failed;
    case Step::Missing:
    case Step::Failed:
      error_event<kShadowNotAdded>(kFn, username, [&] { return err.text(); });
      return fail(PASSWD_E_DATABASE, Found::Failed);
  }
  ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) return fail(PASSWD_E_NOMEM, Found::Failed);
  if (!files.hold()) return Found::Failed;
  if (lu_user_lookup_name(ctx, username, ent.get(), err.out()) == FALSE || err.holds_error() ||
      lines_of(ent.get()) != Lines::Whole) {
    error_event<kAddFailed>(kFn, [&] { return err.text(); });
    return fail(PASSWD_E_DATABASE, Found::Failed);
  }
  return Found::Existing;
}

// Runs every step up to the release; the owners below release slot, group entity, account
// entity, context and the account files' contexts, in that order, when it returns.
Outcome create(const char* username, const char* encrypted, const char* shell, int history_depth,
               int create_homedir, int priv_lvl, const char* const* groups,
               unsigned int groups_count) noexcept {
  Outcome out;
  AccountFiles files(kFn, kSiteEnt);
  Context ctx;
  Entity ent;
  Entity group_ent;
  ErrorSlot err;

  if (!files.begin()) return out;
  // Before the lookup the call cannot know whether the account is new: no roll-back.
  if (!open_context(kFn, ctx, err)) return out;
  ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteEnt, "ent", ent.get())) return fail(PASSWD_E_NOMEM, out);
  group_ent.reset(lu_ent_new());
  if (!check_not_null(kFn, kSiteGroupEnt, "group_ent", group_ent.get())) {
    return fail(PASSWD_E_NOMEM, out);
  }

  const Found found = look_up(files, ctx.get(), username, ent, err);
  if (found == Found::Failed) return out;
  const bool existing = found == Found::Existing;

  if (!existing) {
    // Nothing is undone for a failure before the add: nothing of this call is there yet, and
    // an account of the name that appeared meanwhile is another program's.
    // A level that an earlier account of the name left is not the new account's.
    if (remove_stale_priv_lvl(username) != 0) {
      error_event<kPrivNotRemoved>(kFn, username);
      return fail(PASSWD_E_PRIV_FILE, out);
    }
    if (lu_group_lookup_name(ctx.get(), kDefaultGroup, group_ent.get(), err.out()) == FALSE) {
      error_event<kDefaultGroupLookup>(kFn, [&] { return err.text(); });
      return fail(lookup_reason(err, PASSWD_E_NO_GROUP), out);
    }
    const id_t default_gid = lu_ent_get_first_id(group_ent.get(), LU_GIDNUMBER);
    if (default_gid == LU_VALUE_INVALID_ID) {
      error_event<kDefaultGroupId>(kFn);
      return fail(PASSWD_E_DATABASE, out);
    }
    // From libuser's choice of a free id to the add that takes it, held against the other
    // programs that choose one under the shadow lock (useradd).
    if (!files.hold()) return out;
    // libuser's defaults first, so that the two values below replace its own.
    if (lu_user_default(ctx.get(), username, FALSE, ent.get()) == FALSE) {
      // Without its defaults the entity is no account record; libuser's add would refuse it
      // with a programming error of its own and no reason.
      error_event<kAddFailed>(kFn, kNoDefaults);
      return fail(PASSWD_E_DATABASE, out);
    }
    lu_ent_set_id(ent.get(), LU_GIDNUMBER, default_gid);
    lu_ent_set_string(ent.get(), LU_GECOS, "");
  }

  char home[kHomePathSize];
  if (create_homedir != 0) {
    // It fits: the name was checked against the buffer.
    (void)std::snprintf(home, sizeof home, "%s/%s", kBaseHome, username);
    lu_ent_set_string(ent.get(), LU_HOMEDIRECTORY, home);
  }
  const char* const login_shell = shell != nullptr && shell[0] != '\0' ? shell : kDefaultShell;
  lu_ent_set_string(ent.get(), LU_LOGINSHELL, login_shell);

  if (!existing) {
    files.changed();
    if (lu_user_add(ctx.get(), ent.get(), err.out()) == FALSE) {
      error_event<kAddFailed>(kFn, [&] { return err.text(); });
      note_failure(PASSWD_E_DATABASE);
      if (files.hold()) undo_failed_add(files, ctx.get(), ent.get(), username);
      return out;
    }
    out.roll_back = true;
  } else {
    // The password is stored on its own, which writes nothing but the password: the shell and
    // the home path of an existing account are written here, before a home is made for the
    // path, or they would stay in memory and the new home would belong to no account's record.
    // Only its passwd line holds them: that line alone is written, from a lookup under the
    // shadow lock.
    const Step step = change_user_line(files, Module::Files, username, [&](lu_ent* line) noexcept {
      lu_ent_set_string(line, LU_LOGINSHELL, login_shell);
      if (create_homedir != 0) lu_ent_set_string(line, LU_HOMEDIRECTORY, home);
    }, err);
    switch (step) {
      case Step::Done:
      case Step::Unchanged: break;
      case Step::Reported: return out;
      case Step::Missing:
        error_event<kAddFailed>(kFn, kNoPasswdLine);
        return fail(PASSWD_E_NO_USER, out);
      case Step::Failed:
        error_event<kAddFailed>(kFn, [&] { return err.text(); });
        return fail(PASSWD_E_DATABASE, out);
    }
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);

  if (create_homedir != 0) {
    const id_t uid = lu_ent_get_first_id(ent.get(), LU_UIDNUMBER);
    if (uid == LU_VALUE_INVALID_ID) {
      error_event<kInvalidUid>(kFn, username);
      return fail(PASSWD_E_DATABASE, out);
    }
    const id_t gid = lu_ent_get_first_id(ent.get(), LU_GIDNUMBER);
    if (gid == LU_VALUE_INVALID_ID) {
      error_event<kInvalidGid>(kFn, username);
      return fail(PASSWD_E_DATABASE, out);
    }
    bool base_made = false;
    if (lh_dir_is_exist(kBaseHome) == 0) {
      lh_dir_options options{};
      options.make_parents = 1;
      if (lh_dir_create(kBaseHome, &options, kHomeMode) != 0) {
        error_event<kBaseHomedir>(kFn, [e = errno] { return ErrorText(e); });
        return fail(PASSWD_E_HOME, out);
      }
      base_made = true;
    }
    const char* dir = lu_ent_get_first_string(ent.get(), LU_HOMEDIRECTORY);
    if (dir == nullptr) {
      // The path was set above; an entity that lost it has nothing to populate.
      error_event<kPopulateFailed>(kFn, home, kNoHomeAttribute);
      return fail(PASSWD_E_HOME, out);
    }
    // A home folder that is there already is not this call's: a roll-back keeps it. One that
    // is not, the population makes, and a roll-back removes it even when the population
    // stopped half-way, before libuser gave the folder to the account. An existing account
    // keeps its populated home; libuser would refuse to populate it again.
    const bool home_was_there = path_exists(dir);
    out.home_made = !home_was_there;
    if (!(existing && home_was_there)) {
      if (lu_homedir_populate(ctx.get(), nullptr, dir, uid, gid, kHomeMode, err.out()) == FALSE) {
        error_event<kPopulateFailed>(kFn, dir, [&] { return err.text(); });
        return fail(PASSWD_E_HOME, out);
      }
    }
    if (lh_dir_chown_recursive(dir, uid, gid) != 0) {
      error_event<kChownFailed>(kFn, dir);
      return fail(PASSWD_E_HOME, out);
    }
    // The new home's name (and the base's, when this call made it) on the disk before the call
    // returns.
    if (out.home_made && (sync_folder(kBaseHome) != 0 ||
                          (base_made && sync_folder(kBaseHomeParent) != 0))) {
      error_event<kPopulateFailed>(kFn, dir, [e = errno] { return ErrorText(e); });
      return fail(PASSWD_E_HOME, out);
    }
  }

  if (!store_password<kSetpassFailed>(files, ent.get(), username, encrypted, err)) return out;
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);

  // The membership notes the reason of its own failure.
  if (add_user_to_group(ctx.get(), files, username, kAdminGroup) != 0) {
    error_event<kJoinFailed>(kFn, username, kAdminGroup);
    return out;
  }
  if (groups_count > 0) {
    if (!check_not_equal(kFn, kSiteGroups, "groups_count > 0 && groups == NULL",
                         groups == nullptr ? 1 : 0, 1)) {
      return fail(PASSWD_E_INVALID, out);
    }
    for (unsigned int i = 0; i < groups_count; ++i) {
      if (add_user_to_group(ctx.get(), files, username, groups[i]) != 0) {
        error_event<kJoinFailed>(kFn, username, groups[i] != nullptr ? groups[i] : "(null)");
        return out;
      }
    }
  }
  // The account files reach the disk before the history and the level are written.
  if (!files.sync()) return out;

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
  // An empty password field lets anyone in without a password.
  if (encrypted[0] == '\0') {
    error_event<kEmptyHash>(kFn, username);
    return fail(PASSWD_E_INVALID, -1);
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
  const Outcome out = create(username, encrypted, shell, history_depth, create_homedir, priv_lvl,
                             groups, groups_count);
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
