// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/mends.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_files.hpp"
#include "accounts/home_tree.hpp"
#include "accounts/texts.hpp"
#include "accounts/refusals.hpp"
#include "frame/reason.hpp"
#include "io/fd_util.hpp"
#include "io/growing_read.hpp"
#include "io/replace_file.hpp"
#include "log/error_text.hpp"
#include "log/printable.hpp"
#include "log/report.hpp"
#include "privilege/priv_level.hpp"

namespace libpasswd {
namespace {

constexpr char kEtc[] = "/etc";
// The files whose lock files libuser (and shadow-utils) make beside them as "<file>.lock", with
// a temporary "<file>.lock.XXXXXX" first.
constexpr const char* kAccountFiles[] = {"passwd", "shadow", "group", "gshadow"};
constexpr size_t kTemporarySuffix = 6;
constexpr char kBaseHome[] = "/mnt/config/home";
constexpr char kShadowMarker[] = "x";

constexpr char kStaleLockRemoved[] = "removed %s, a lock left from before the system started";
constexpr char kLeftoverRemoved[] =
    "removed %s, left by a writer of the account files that was killed";
constexpr char kShadowNotAdded[] =
    "%%%s-%s-%s: <%s> user '%s' has no shadow entry, and none could be added: %s";
constexpr char kMarkerNotSet[] =
    "%%%s-%s-%s: <%s> the password field of user '%s' in /etc/passwd could not be set to the "
    "shadow marker: %s";
// System-log lines of the mends that follow a failure the operation has reported already.
constexpr char kAddNotUndone[] =
    "what the failed add of user '%s' wrote could not be removed: %s";
constexpr char kNoMemory[] = "out of memory";
// Why a membership stays that the C library reads.
constexpr char kNamelessGroup[] = "libuser cannot write a group without a name";
constexpr char kLineNotReached[] =
    "another line of the group lists the user, which libuser does not reach";
constexpr char kJoinNotUndone[] =
    "user %s stays in the member list of group %s in /etc/group but not in /etc/gshadow: %s";
constexpr char kHomeLeft[] = "home %s of user %s stays after libuser's removal failed: %s";
constexpr char kListsNotAligned[] =
    "the member lists of group %s differ in /etc/group and /etc/gshadow: %s";
constexpr char kOrphanHomeRemoved[] =
    "removed %s, the home of user %s that a deletion cut off left behind";

// When the system started, in seconds since the epoch ("btime" of /proc/stat); -1 when unknown.
long long boot_time() noexcept {
  const UniqueFile stat(std::fopen("/proc/stat", "re"));
  if (!stat) return -1;
  char line[256];
  while (std::fgets(line, sizeof line, stat.get()) != nullptr) {
    if (std::strncmp(line, "btime ", 6) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long long btime = std::strtoll(line + 6, &end, 10);
    return errno == 0 && end != line + 6 ? btime : -1;
  }
  return -1;
}

// A lock file that names a process id, written before the system started: the process is gone,
// and the id may have been given to another since, which libuser would take for the holder.
// True when a lock file of the account files is there (from before the boot or not): a writer
// holds it, or one that was killed left it, with its temporary beside it.
bool remove_locks_from_before_boot() noexcept {
  long long btime = -2;  // not read yet: only when a lock file is there
  bool found = false;
  for (const char* file : kAccountFiles) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "%s/%s.lock", kEtc, file);
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found = true;
    if (btime == -2) btime = boot_time();
    if (btime < 0 || static_cast<long long>(st.st_mtime) >= btime) continue;
    if (unlink(path) == 0) syslog(LOG_WARNING, kStaleLockRemoved, path);
  }
  return found;
}

// "passwd+" and the like, by name: the new file of a writer that was killed before its rename.
void remove_new_files() noexcept {
  for (const char* file : kAccountFiles) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "%s/%s+", kEtc, file);
    if (unlink(path) == 0) syslog(LOG_WARNING, kLeftoverRemoved, path);
  }
}

// What a writer of the account files that was killed half-way leaves beside them:
// "passwd.lock.Ab12Cd", which libuser writes its process id into before it links it as the
// lock, and "passwd+", the new file before its rename (libuser's and shadow-utils' name).
bool is_leftover(const char* name) noexcept {
  for (const char* file : kAccountFiles) {
    const size_t length = std::strlen(file);
    if (std::strncmp(name, file, length) != 0) continue;
    const char* rest = name + length;
    if (std::strcmp(rest, "+") == 0) return true;
    if (std::strncmp(rest, ".lock.", 6) == 0 && std::strlen(rest + 6) == kTemporarySuffix) {
      return true;
    }
  }
  return false;
}

void remove_killed_writers_files() noexcept {
  const UniqueFd etc_fd(open(kEtc, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (etc_fd.get() < 0) return;
  // The stream owns a descriptor of its own, so that the one above stays for unlinkat.
  UniqueFd listing(fcntl(etc_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (listing.get() < 0) return;
  const UniqueDir etc(fdopendir(listing.get()));
  if (!etc) return;
  (void)listing.release();
  while (const dirent* entry = readdir(etc.get())) {
    if (!is_leftover(entry->d_name)) continue;
    if (unlinkat(etc_fd.get(), entry->d_name, 0) == 0) {
      char path[sizeof kEtc + sizeof entry->d_name];
      (void)std::snprintf(path, sizeof path, "%s/%s", kEtc, entry->d_name);
      syslog(LOG_WARNING, kLeftoverRemoved, path);
    }
  }
}

// libuser's text for a slot, or what stands in for it when the step failed without one.
const char* step_text(const ErrorSlot& err) noexcept {
  return err.holds_error() ? err.text() : "libuser gave no reason";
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

// Whether the name service answers `read` (getpwnam_r, getpwuid_r with its key) with an
// account; true as well when the answer cannot be had.
template <class Read>
bool answers_with_account(Read&& read) noexcept {
  struct passwd pw {};
  struct passwd* found = nullptr;
  try {
    EntryText text;
    const int rc = read_growing(text, [&](char* buffer, std::size_t size) {
      return read(&pw, buffer, size, &found);
    });
    return found != nullptr || read_failed(rc);
  } catch (...) {
    return true;
  }
}

// Whether an account of `uid` is known to the system (the name service, or /etc/passwd).
bool uid_known(uid_t uid) noexcept {
  return answers_with_account([uid](struct passwd* pw, char* buffer, size_t size,
                                    struct passwd** found) {
           return getpwuid_r(uid, pw, buffer, size, found);
         }) ||
         uid_has_account(uid);
}

}  // namespace

bool known_to_name_service(const char* name) noexcept {
  return answers_with_account([name](struct passwd* pw, char* buffer, size_t size,
                                     struct passwd** found) {
    return getpwnam_r(name, pw, buffer, size, found);
  });
}

void remove_writers_leftovers(bool after_cut_off) noexcept {
  const bool lock_files = remove_locks_from_before_boot();
  remove_new_files();
  // The temporaries have names of their own; a look through /etc costs more than the rest of a
  // call's own steps, so it is taken only where a writer may have been killed half-way.
  if (after_cut_off || lock_files) remove_killed_writers_files();
}

void read_lines(const char* name, AccountLines& lines, AccountFile which) noexcept {
  if (read_account_lines(name, lines, which)) return;
  // Nothing found is known: no mend may act on it.
  lines.passwd = false;
  lines.shadow = false;
}

bool add_missing_shadow_line(AccountCall& call, const char* name,
                             const std::string& passwd_field) noexcept {
  MendFiles files(call.function(), call.entity_site());
  ErrorSlot err;
  call.changed();
  const bool carried = !passwd_field.empty() && passwd_field != kShadowMarker;
  switch (add_shadow_line(files, name, carried ? passwd_field.c_str() : nullptr, err)) {
    case Step::Done:
    case Step::Unchanged: return true;
    case Step::Reported: return false;
    case Step::Missing:
    case Step::Failed: break;
  }
  error_event<kShadowNotAdded>(call.function(), name, [&] { return step_text(err); });
  return fail(PASSWD_E_DATABASE, false);
}

bool set_shadow_marker(AccountCall& call, const char* name) noexcept {
  MendFiles files(call.function(), call.entity_site());
  ErrorSlot err;
  call.changed();
  switch (set_passwd_field(files, name, kShadowMarker, err)) {
    case Step::Done:
    case Step::Unchanged: return true;
    case Step::Reported: return false;
    case Step::Missing:
      error_event<kUserMissing>(call.function(), name);
      return fail(PASSWD_E_NO_USER, false);
    case Step::Failed: break;
  }
  error_event<kMarkerNotSet>(call.function(), name, [&] { return step_text(err); });
  return fail(PASSWD_E_DATABASE, false);
}

namespace {

// A passwd line alone gets its shadow line, which takes over the passwd field's password; a
// passwd field other than the marker then becomes the marker when the shadow line took it over
// or the operation writes the password. Then the shadow lock is taken again, which the mends'
// own writes gave back, and `lines` read again, so that the operation's steps judge the lines as
// they are (a lock that libuser left unapplied to the shadow line just added, say).
bool complete_account(AccountCall& call, const char* name, bool writes_password,
                      AccountLines& lines) noexcept {
  bool mended = false;
  if (lines.passwd_only()) {
    if (!add_missing_shadow_line(call, name, lines.passwd_field)) return false;
    mended = true;
  }
  if ((writes_password || lines.passwd_only()) && lines.passwd &&
      lines.passwd_field != kShadowMarker) {
    if (!set_shadow_marker(call, name)) return false;
    mended = true;
  }
  if (!mended) return true;
  if (!call.hold()) return false;
  read_lines(name, lines);
  return true;
}

}  // namespace

bool mend_existing_account(AccountCall& call, const char* name, bool writes_password,
                           AccountLines& lines) noexcept {
  read_lines(name, lines);
  if (!accepts_account_lines(call.function(), name, lines)) return false;
  if (lines.shadow_only()) {
    error_event<kUserMissing>(call.function(), name);
    return fail(PASSWD_E_NO_USER, false);
  }
  return complete_account(call, name, writes_password, lines);
}

bool mend_before_creation(AccountCall& call, const char* name) noexcept {
  AccountLines lines;
  read_lines(name, lines);
  if (lines.passwd && lines.uid == 0) {
    error_event<kUidZeroRefused>(call.function(), name);
    return fail(PASSWD_E_PROTECTED, false);
  }
  if (!accepts_account_lines(call.function(), name, lines)) return false;
  if (!lines.shadow_only()) return complete_account(call, name, true, lines);
  ErrorSlot err;
  switch (remove_orphan_shadow_line(call, name, err)) {
    case Step::Done:
    case Step::Unchanged:
    case Step::Missing: return call.hold();
    case Step::Reported: return false;
    case Step::Failed: break;
  }
  error_event<kAddFailed>(call.function(), [&] { return step_text(err); });
  return fail(PASSWD_E_DATABASE, false);
}

Step remove_orphan_shadow_line(AccountCall& call, const char* name, ErrorSlot& err) noexcept {
  MendFiles files(call.function(), call.entity_site());
  call.changed();
  return remove_shadow_line(files, name, err);
}

namespace {

// After the memberships were removed: a line that libuser does not reach by the group's name (a
// second line of the name, a line without a name) may still list `name`, which the C library
// reads all the same; the deletion then stops, with the account still in place, as when libuser
// refuses to write a group.
bool no_membership_left(AccountCall& call, const char* name) noexcept {
  GroupFiles after;
  if (!read_group_files(after)) {
    const int error = errno;
    error_event<kGroupQueryFailed>(call.function(), name, [error] { return ErrorText(error); });
    return fail(error == ENOMEM ? PASSWD_E_NOMEM : PASSWD_E_STORAGE, false);
  }
  const std::vector<std::string> left = after.listing(name);
  if (left.empty()) return true;
  const GroupLines* group = after.find(left.front().c_str());
  if (left.front().empty() && group != nullptr && group->group_line) {
    error_event<kNamelessGroupNotWritten>(call.function(), name,
                                          static_cast<intmax_t>(group->gid), kNamelessGroup);
  } else {
    error_event<kGroupNotWritten>(call.function(), name, left.front().c_str(), kLineNotReached);
  }
  return fail(PASSWD_E_DATABASE, false);
}

}  // namespace

bool remove_left_memberships(AccountCall& call, const char* name) noexcept {
  GroupFiles files;
  if (!read_group_files(files)) {
    const int error = errno;
    error_event<kGroupQueryFailed>(call.function(), name, [error] { return ErrorText(error); });
    return fail(error == ENOMEM ? PASSWD_E_NOMEM : PASSWD_E_STORAGE, false);
  }
  return remove_left_memberships(call, name, files);
}

bool remove_left_memberships(AccountCall& call, const char* name,
                             const GroupFiles& group_files) noexcept {
  const std::vector<std::string> groups = group_files.listing(name);
  if (groups.empty()) return true;
  MendFiles files(call.function(), call.entity_site());
  call.changed();
  for (const std::string& group : groups) {
    // libuser finds no group by an empty name: left to the reading below.
    if (group.empty()) continue;
    for (const Module module : {Module::Files, Module::Shadow}) {
      ErrorSlot err;
      switch (leave_list(files, module, group.c_str(), name, err)) {
        case Step::Done:
        case Step::Unchanged:
        case Step::Missing: continue;
        case Step::Reported: return false;
        case Step::Failed: break;
      }
      error_event<kGroupNotWritten>(call.function(), name, group.c_str(),
                                    [&] { return step_text(err); });
      return fail(PASSWD_E_DATABASE, false);
    }
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);
  return no_membership_left(call, name);
}

bool remove_stale_priv_lines(const char* function, const char* name) noexcept {
  if (remove_stale_priv_lvl(name) == 0) return true;
  error_event<kPrivNotRemoved>(function, name);
  return fail(PASSWD_E_PRIV_FILE, false);
}

void undo_failed_add(AccountCall& call, lu_ent* added, const char* name) noexcept {
  AccountLines lines;
  read_lines(name, lines);
  if (!lines.passwd && !lines.shadow) return;
  // What is there now was written by this add or by another program since the lookup that found
  // nothing: the lines are compared with what the add was handed, in a context of the mend's own.
  ErrorSlot err;
  const Context ctx(start_context(err));
  if (!ctx) {
    log_error<kAddNotUndone>(name, step_text(err));
    return;
  }
  const Entity found(lu_ent_new());
  if (!found) {
    log_error<kAddNotUndone>(name, kNoMemory);
    return;
  }
  if (lu_user_lookup_name(ctx.get(), name, found.get(), err.out()) == FALSE ||
      err.holds_error()) {
    log_error<kAddNotUndone>(name, step_text(err));
    return;
  }
  if (!part_is_ours(added, found.get(), kPasswdPart) ||
      !part_is_ours(added, found.get(), kShadowPart)) {
    return;
  }
  MendFiles files(call.function(), call.entity_site());
  call.changed();
  ErrorSlot write_err;
  const Step passwd =
      lines.passwd ? remove_passwd_line(files, name, write_err) : Step::Unchanged;
  const Step shadow = passwd != Step::Failed && passwd != Step::Reported && lines.shadow
                          ? remove_shadow_line(files, name, write_err)
                          : Step::Unchanged;
  if (passwd == Step::Failed || shadow == Step::Failed || passwd == Step::Reported ||
      shadow == Step::Reported) {
    log_error<kAddNotUndone>(name, step_text(write_err));
    return;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
}

namespace {

// Whether the two lists of `lines` name different members; the same names in another order
// are the same list.
bool lists_differ(const GroupLines& lines) {
  if (!lines.group_line || !lines.gshadow_line) return false;
  std::vector<std::string> in_group = lines.group_members;
  std::vector<std::string> in_gshadow = lines.gshadow_members;
  std::sort(in_group.begin(), in_group.end());
  std::sort(in_gshadow.begin(), in_gshadow.end());
  return in_group != in_gshadow;
}

// What align_gshadow_members does, from `files`, read under the lock that `mend` holds.
bool align_lists(const std::vector<std::string>& groups, const GroupFiles& files,
                 MendFiles& mend) noexcept {
  bool wrote = false;
  GroupFiles now;
  for (const std::string& name : groups) {
    const char* group = name.c_str();
    ErrorSlot err;
    Step step = Step::Unchanged;
    try {
      const GroupFiles* current = &files;
      if (wrote) {
        // libuser's write of the group before gave the lock back, and another program may have
        // changed the lists since: they are read again under the lock.
        if (!mend.hold()) break;
        if (!read_group_files(now)) {
          log_error<kListsNotAligned>(group, ErrorText(errno));
          continue;
        }
        current = &now;
      }
      const GroupLines* lines = current->find(group);
      if (lines == nullptr || !lists_differ(*lines)) continue;
      wrote = true;
      step = set_gshadow_members(mend, group, lines->group_members, err);
    } catch (...) {
      log_error<kListsNotAligned>(group, ErrorText(ENOMEM));
      continue;
    }
    switch (step) {
      case Step::Done:
      case Step::Unchanged:
      case Step::Missing: continue;
      case Step::Reported:
      case Step::Failed: break;
    }
    log_error<kListsNotAligned>(group, step_text(err));
  }
  if (wrote) lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);
  return wrote;
}

}  // namespace

bool align_gshadow_members(const std::vector<std::string>& groups, GroupFiles& files) noexcept {
  if (groups.empty()) return false;
  MendFiles mend("add_user_to_group", 155);
  // Both files are read under the lock, which another program's writer (userdel, gpasswd)
  // holds through its change of both: read without it, one file may be from before that change
  // and the other from after it, and the older list would be written back.
  if (!mend.hold() || !read_group_files(files)) return false;
  return align_lists(groups, files, mend);
}

bool align_before_group_writes(AccountCall& call, const std::vector<std::string>& groups) noexcept {
  GroupFiles files;
  (void)align_gshadow_members(groups, files);
  // The mend's own hold of the lock ends with it, and that drops the call's as well.
  return call.hold();
}

bool align_before_leaving_groups(AccountCall& call, const char* name, gid_t gid) noexcept {
  GroupFiles files;
  if (!read_group_files(files)) return true;
  try {
    std::vector<std::string> groups = files.listing(name);
    for (const GroupLines& group : files.groups) {
      if (group.group_line && group.gid == gid) groups.push_back(group.name);
    }
    MendFiles mend("add_user_to_group", 155);
    if (!align_lists(groups, files, mend)) return true;
  } catch (...) {
    return true;
  }
  return call.hold();
}

void undo_half_join(const char* group, const char* user) noexcept {
  GroupFiles group_files;
  if (!read_group_files(group_files)) return;
  const GroupLines* lines = group_files.find(group);
  const auto has = [user](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), user) != list.end();
  };
  if (lines == nullptr || !lines->gshadow_line || !has(lines->group_members) ||
      has(lines->gshadow_members)) {
    return;
  }
  MendFiles files("add_user_to_group", 155);
  ErrorSlot err;
  switch (leave_list(files, Module::Files, group, user, err)) {
    case Step::Done: lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP); return;
    case Step::Unchanged:
    case Step::Missing: return;
    case Step::Reported:
    case Step::Failed: break;
  }
  log_error<kJoinNotUndone>(user, group, step_text(err));
}

bool remove_orphan_home(AccountCall& call, const char* name) noexcept {
  char home[4096];
  if (std::snprintf(home, sizeof home, "%s/%s", kBaseHome, name) >= static_cast<int>(sizeof home) ||
      std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
      std::strcmp(name, "..") == 0) {
    return true;
  }
  struct stat st;
  if (lstat(home, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid == 0) return true;
  // Only a home whose owner has no account left, of a name that has none either.
  if (known_to_name_service(name) || uid_known(st.st_uid)) return true;
  HomeRemoval removal(name);
  const uid_t owner = st.st_uid;
  if (removal.remove(home, &owner) && sync_folder(kBaseHome) == 0) {
    syslog(LOG_WARNING, kOrphanHomeRemoved, Printable(home).c_str(), Printable(name).c_str());
    return true;
  }
  error_event<kHomeNotRemoved>(call.function(), name, [&] { return removal.reason(); });
  return fail(PASSWD_E_PARTIAL, false);
}

void remove_home_left(const char* home, const uid_t* owner, const char* username) noexcept {
  HomeRemoval removal(username);
  if (removal.remove(home, owner)) return;
  log_error<kHomeLeft>(home, username, removal.reason());
}

}  // namespace libpasswd
