// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/delete.hpp"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "accounts/call.hpp"
#include "accounts/libuser.hpp"
#include "accounts/mends.hpp"
#include "accounts/processes.hpp"
#include "accounts/refusals.hpp"
#include "accounts/texts.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "io/fd_util.hpp"
#include "io/replace_file.hpp"
#include "libpasswd.h"
#include "log/error_text.hpp"
#include "log/report.hpp"
#include "privilege/priv_level.hpp"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_delete_user";
constexpr int kSiteUsername = 513;
constexpr int kSiteEnt = 580;
constexpr char kNotDeleted[] = "%%%s-%s-%s: <%s> user '%s' could not be deleted: %s";
constexpr char kHomeKept[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': `%s' %s";
constexpr char kHomeNotOwned[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': `%s' is not owned by UID `%ju'";
constexpr char kInUse[] = "%%%s-%s-%s: <%s> user '%s' is currently used by process %d";
constexpr char kRemoved[] = "%%%s-%s-%s: User %s has been removed";
// Why a home folder stays, whoever owns it.
constexpr char kRootAccountHome[] = "is the home of an account with UID 0";
constexpr char kRootDirectory[] = "is the root directory";
constexpr char kRelativeHome[] = "is not an absolute path";
constexpr char kDotComponent[] = "has a '.' or '..' component";
constexpr char kMountBelow[] = "has another file system mounted at or below it";
constexpr char kSymbolicLink[] = "is a symbolic link";

// The group entities libuser returned, owned: libuser gives the array no element free
// function. Entities are freed one by one as they are handled; whatever is left, and the
// array, go when the list does.
class GroupList {
 public:
  explicit GroupList(GPtrArray* list) noexcept : list_(list) {}
  GroupList(const GroupList&) = delete;
  GroupList& operator=(const GroupList&) = delete;
  ~GroupList() { release(); }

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
  // The entities not freed yet, then the array with its storage.
  void release() noexcept {
    if (list_ == nullptr) return;
    for (guint i = 0; i < list_->len; ++i) free_entity(i);
    g_ptr_array_free(list_, TRUE);
    list_ = nullptr;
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

// Whether the home `home` names a symbolic link itself. Written with a trailing '/', the path
// leads through the link, and libuser's removal would empty the folder it points to, which the
// owner check would have judged in place of the home.
bool is_symbolic_link(const char* home) {
  std::string path(home);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Syncs the folder that holds `path` ("/mnt/config/home/op1/" -> "/mnt/config/home"), after
// `path` was removed. False with errno set.
bool sync_parent(const char* path) noexcept {
  char parent[PATH_MAX];
  if (std::snprintf(parent, sizeof parent, "%s", path) >= static_cast<int>(sizeof parent)) {
    errno = ENAMETOOLONG;
    return false;
  }
  size_t end = std::strlen(parent);
  while (end > 1 && parent[end - 1] == '/') --end;
  while (end > 1 && parent[end - 1] != '/') --end;
  if (end > 1) --end;
  parent[end] = '\0';
  return sync_folder(parent) == 0;
}

// A mount point of /proc/self/mountinfo, its octal escapes ("\040" for a space) undone.
std::string mount_point(const char* field) {
  std::string out;
  for (const char* p = field; *p != '\0' && *p != ' ';) {
    if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' &&
        p[3] >= '0' && p[3] <= '7') {
      out.push_back(static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0')));
      p += 4;
    } else {
      out.push_back(*p++);
    }
  }
  return out;
}

// Whether a file system is mounted at `home` or below it: libuser's removal would go into it and
// empty another file system. True as well when the mount table cannot be read.
bool has_mount_at_or_below(const char* home) noexcept {
  try {
    char* real = realpath(home, nullptr);
    if (real == nullptr) return errno != ENOENT;
    const std::string top(real);
    std::free(real);
    const UniqueFile table(std::fopen("/proc/self/mountinfo", "re"));
    if (!table) return true;
    char* line = nullptr;
    size_t capacity = 0;
    bool found = false;
    while (!found && getline(&line, &capacity, table.get()) > 0) {
      // "36 35 98:0 /root /mnt/point rw,... - ...": the fifth field is the mount point.
      const char* field = line;
      for (int i = 0; i < 4 && field != nullptr; ++i) {
        field = std::strchr(field, ' ');
        if (field != nullptr) ++field;
      }
      if (field == nullptr) continue;
      const std::string point = mount_point(field);
      found = point == top || (point.size() > top.size() && point.compare(0, top.size(), top) == 0 &&
                               (top == "/" || point[top.size()] == '/'));
    }
    std::free(line);
    return found;
  } catch (...) {
    return true;
  }
}

// Before anything changes: lines of the name that libuser and the C library read apart are
// refused (accounts/refusals.hpp), an account with UID 0 is, and so is one a running process
// still uses, whose next owner of the freed UID would inherit it (as userdel does without -f),
// unless this is a roll-back. True when the deletion may go on.
bool may_delete(const char* username, const AccountLines& lines, bool roll_back) noexcept {
  if (!accepts_account_lines(kFn, username, lines)) return false;
  if (!lines.passwd) return true;
  if (lines.uid == 0) {
    error_event<kUidZeroRefused>(kFn, username);
    return fail(PASSWD_E_PROTECTED, false);
  }
  // The account a roll-back deletes is the one its creation has just added: a process of the
  // UID ran before it, and is no user of it.
  if (roll_back) return true;
  if (const pid_t pid = process_of(lines.uid); pid != 0) {
    error_event<kInUse>(kFn, username, static_cast<int>(pid));
    return fail(PASSWD_E_IN_USE, false);
  }
  return true;
}

// The deletion of a name without a passwd line: what a deletion cut off after the account's
// passwd line went left behind (its shadow line, names in the group files' lists, its home)
// goes, and a shadow line that was there makes it a deletion done. Found: whether it was.
bool delete_remains(AccountCall& call, const char* username, const AccountLines& lines,
                    bool& found) noexcept {
  found = lines.shadow;
  // Neither line: an account another module of libuser's keeps is left to the deletion's steps.
  if (!lines.shadow && known_to_name_service(username)) return true;
  if (lines.shadow) {
    ErrorSlot err;
    switch (remove_orphan_shadow_line(call, username, err)) {
      case Step::Done:
      case Step::Unchanged:
      case Step::Missing: break;
      case Step::Reported: return false;
      case Step::Failed:
        error_event<kNotDeleted>(kFn, username, [&] { return err.text(); });
        return fail(PASSWD_E_DATABASE, false);
    }
    lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  }
  return remove_left_memberships(call, username) && remove_orphan_home(call, username) &&
         call.hold();
}

// The home's removal, the deletion's last step, for the deleted account `ent`: only a folder of
// the account's own (unless a roll-back removes the one its call made), never "/", a relative
// path, one that climbs with "..", the home of UID 0 or one with another file system below it.
// The path and the owner are those the library read in /etc/passwd right after libuser's lookup,
// under the same hold of the shadow lock; an account that another module of libuser's keeps is
// read from the entity. False once reported; the deletion's result is then -1.
bool remove_home(AccountCall& call, const char* username, const AccountLines& lines,
                 HomeDirectory home) noexcept {
  if (home == HomeDirectory::Keep) return true;
  lu_ent* ent = call.ent.get();
  const char* dir =
      lines.passwd ? lines.home.c_str() : lu_ent_get_first_string(ent, LU_HOMEDIRECTORY);
  if (home_is_missing(dir)) return true;
  const id_t uid = lines.passwd ? lines.uid : lu_ent_get_first_id(ent, LU_UIDNUMBER);
  if (const char* reason = kept_home_reason(dir, uid); reason != nullptr) {
    error_event<kHomeKept>(kFn, username, dir, reason);
    return false;
  }
  if (is_symbolic_link(dir)) {
    error_event<kHomeKept>(kFn, username, dir, kSymbolicLink);
    return false;
  }
  struct stat st;
  if (home == HomeDirectory::Remove && lstat(dir, &st) == 0 && st.st_uid != uid) {
    error_event<kHomeNotOwned>(kFn, username, dir, static_cast<uintmax_t>(uid));
    return false;
  }
  if (has_mount_at_or_below(dir)) {
    error_event<kHomeKept>(kFn, username, dir, kMountBelow);
    return false;
  }
  if (lu_homedir_remove_for_user(ent, call.err.out()) == FALSE) {
    error_event<kHomeNotRemoved>(kFn, username, [&] { return call.err.text(); });
    const uid_t owner = static_cast<uid_t>(uid);
    remove_home_left(dir, home == HomeDirectory::Remove ? &owner : nullptr, username);
    return false;
  }
  // The home's name off the disk before the call returns.
  if (sync_parent(dir)) return true;
  error_event<kHomeNotRemoved>(kFn, username, [e = errno] { return ErrorText(e); });
  return false;
}

}  // namespace

int delete_user(const AccountLock& held, const char* username, HomeDirectory home) noexcept {
  if (!accepts_account_name(kFn, username)) return -1;
  AccountCall call(kFn, kSiteEnt, held);
  if (!call.begin()) return -1;
  AccountLines lines;
  read_lines(username, lines);
  if (!may_delete(username, lines, home != HomeDirectory::Remove)) return -1;

  // Before any context, and whatever its result: the lines go even if the account cannot. A
  // removal that failed is said at once, and makes the deletion's result -1 however the rest
  // goes, so that the caller knows the level stayed: the reason is then the failure that ended
  // the deletion, or, when the rest was done, PASSWD_E_PARTIAL.
  const bool levels_removed = apart([&] { return change_user_priv_lvl(username, -1) == 0; });
  if (!levels_removed) error_event<kPrivNotRemoved>(kFn, username);

  if (!lines.passwd) {
    bool found = false;
    if (!delete_remains(call, username, lines, found)) return -1;
    if (found) {
      if (!call.sync()) return -1;
      if (!levels_removed) return fail(PASSWD_E_PARTIAL, -1);
      info_event<kRemoved>(EventClass::Del, username);
      return 0;
    }
  }

  const gid_t primary = lines.passwd ? lines.gid : static_cast<gid_t>(-1);
  if (!align_before_leaving_groups(call, username, primary) || !call.start()) return -1;
  std::vector<std::string> written;
  {
    // Freed before the slot on a failure, and before the "group" flush after the last group.
    GroupList groups(lu_groups_enumerate_by_user_full(call.ctx.get(), username, call.err.out()));
    // libuser can return a list and still report an error: the slot decides.
    if (call.err.holds_error()) {
      error_event<kGroupQueryFailed>(kFn, username, [&] { return call.err.text(); });
      call.err.clear();
      // libuser finds no account of the name ("user NAME not found"), or failed to read.
      const bool no_account = !lines.passwd && !known_to_name_service(username);
      return fail(no_account ? PASSWD_E_NO_USER : PASSWD_E_DATABASE, -1);
    }
    for (guint i = 0; i < groups.size(); ++i) {
      lu_ent* group = groups.at(i);
      // A copy: libuser's write frees the entity's values as it commits them.
      const Text name(g_strdup(lu_ent_get_first_string(group, LU_GROUPNAME)));
      const id_t gid = lu_ent_get_first_id(group, LU_GIDNUMBER);
      {
        // The name need not be a member; libuser removes what is there.
        const StringValue member(username);
        lu_ent_del(group, LU_MEMBERNAME, member.get());
      }
      // Each group is written on its own from the entity libuser returned; the first refusal
      // stops the deletion with the account still in place.
      call.changed();
      if (lu_group_modify(call.ctx.get(), group, call.err.out()) == FALSE) {
        if (name) {
          error_event<kGroupNotWritten>(kFn, username, name.get(),
                                        [&] { return call.err.text(); });
        } else {
          error_event<kNamelessGroupNotWritten>(kFn, username, printable_gid(gid),
                                                [&] { return call.err.text(); });
        }
        groups.release();
        return fail(PASSWD_E_DATABASE, -1);
      }
      if (name) written.emplace_back(name.get());
      groups.free_entity(i);
    }
  }
  // Once for the whole series, also when it was empty.
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);
  GroupFiles group_files;
  const bool aligned = align_gshadow_members(written, group_files);
  // One reading of the group files serves both when the lists were alike.
  const bool left = aligned || !group_files.read
                        ? remove_left_memberships(call, username)
                        : remove_left_memberships(call, username, group_files);
  if (!left || !call.hold()) return -1;

  if (!call.look_up_account(username)) return -1;
  AccountLines deleted;
  read_lines(username, deleted, AccountFile::Passwd);
  call.changed();
  if (lu_user_delete(call.ctx.get(), call.ent.get(), call.err.out()) == FALSE) {
    error_event<kNotDeleted>(kFn, username, [&] { return call.err.text(); });
    return fail(PASSWD_E_DATABASE, -1);
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  // The account's lines on the disk before its home goes.
  if (!call.sync()) return -1;
  const bool home_removed = remove_home(call, username, deleted, home);
  // The account is gone; its home or its level stayed.
  if (!home_removed || !levels_removed) return fail(PASSWD_E_PARTIAL, -1);
  info_event<kRemoved>(EventClass::Del, username);
  return 0;
}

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
