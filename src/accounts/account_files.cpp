// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_files.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gshadow.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "accounts/account_lock.hpp"
#include "log/printable.hpp"
#include "log/error_text.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"
#include "io/fd_util.hpp"
#include "io/growing_read.hpp"
#include "io/replace_file.hpp"

namespace libpasswd {
namespace {

constexpr char kEtc[] = "/etc";
constexpr char kGroupPath[] = "/etc/group";
constexpr char kGshadowPath[] = "/etc/gshadow";
// The files whose lock files libuser (and shadow-utils) make beside them as "<file>.lock", with
// a temporary "<file>.lock.XXXXXX" first.
constexpr const char* kAccountFiles[] = {"passwd", "shadow", "group", "gshadow"};
constexpr size_t kTemporarySuffix = 6;

constexpr char kStaleLockRemoved[] = "removed %s, a lock left from before the system started";
constexpr char kLeftoverRemoved[] = "removed %s, left by a writer of the account files that was killed";
constexpr char kSyncFailed[] = "%%%s-%s-%s: <%s> error syncing folder %s: %s";

// libuser's dispatch wants a name and an id on every entity it writes; an entity of the shadow
// module alone has no id, and the shadow files hold none, so this one is never written.
constexpr id_t kPlaceholderId = 65534;

// When the system started, in seconds since the epoch ("btime" of /proc/stat); -1 when unknown.
long long boot_time() noexcept {
  FILE* stat = std::fopen("/proc/stat", "re");
  if (stat == nullptr) return -1;
  long long btime = -1;
  char line[256];
  while (std::fgets(line, sizeof line, stat) != nullptr) {
    if (std::sscanf(line, "btime %lld", &btime) == 1) break;
  }
  (void)std::fclose(stat);
  return btime;
}

// A lock file that names a process id, written before the system started: the process is gone,
// and the id may have been given to another since, which libuser would take for the holder.
void remove_locks_from_before_boot() noexcept {
  long long btime = -2;  // not read yet: only when a lock file is there
  for (const char* file : kAccountFiles) {
    char path[64];
    (void)std::snprintf(path, sizeof path, "%s/%s.lock", kEtc, file);
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (btime == -2) btime = boot_time();
    if (btime < 0 || static_cast<long long>(st.st_mtime) >= btime) continue;
    if (unlink(path) == 0) syslog(LOG_WARNING, kStaleLockRemoved, path);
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

// Under the lock of /etc/.pwd.lock no writer that honours it is half-way through its files
// (libuser and shadow-utils take it first), so such a file is a leftover.
void remove_leftovers() noexcept {
  DIR* etc = opendir(kEtc);
  if (etc == nullptr) return;
  while (const dirent* entry = readdir(etc)) {
    if (!is_leftover(entry->d_name)) continue;
    if (unlinkat(dirfd(etc), entry->d_name, 0) == 0) {
      char path[sizeof kEtc + sizeof entry->d_name];
      (void)std::snprintf(path, sizeof path, "%s/%s", kEtc, entry->d_name);
      syslog(LOG_WARNING, kLeftoverRemoved, path);
    }
  }
  (void)closedir(etc);
}

const char* module_name(Module module) noexcept {
  return module == Module::Files ? "files" : "shadow";
}

bool lists(lu_ent* ent, const char* attribute, const char* name) noexcept {
  GValueArray* values = lu_ent_get(ent, attribute);
  if (values == nullptr) return false;
  for (guint i = 0; i < values->n_values; ++i) {
    const GValue* value = &values->values[i];
    if (G_VALUE_HOLDS_STRING(value) && std::strcmp(g_value_get_string(value), name) == 0) {
      return true;
    }
  }
  return false;
}

bool in_list(char** list, const char* name) noexcept {
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    if (std::strcmp(*p, name) == 0) return true;
  }
  return false;
}

// "libuser initializing error" under `function`, with the text of `err`.
void report_init_failure(const char* function, const ErrorSlot& err) noexcept {
  error_event<kInitFailed>(function, [&] { return err.text(); });
  note_failure(PASSWD_E_DATABASE);
}

}  // namespace

AccountFiles::~AccountFiles() {
  if (changed_) (void)sync_folder(kEtc);
}

bool AccountFiles::begin() noexcept {
  remove_locks_from_before_boot();
  if (!hold()) return false;
  remove_leftovers();
  return true;
}

bool AccountFiles::hold() noexcept {
  if (lock_.take(kShadowLockPath, kShadowLockTimeoutMs)) return true;
  report_lock_failure(function_, errno);
  return false;
}

lu_ent* AccountFiles::new_entity() noexcept {
  lu_ent* ent = lu_ent_new();
  if (check_not_null(function_, entity_site_, "ent", ent)) return ent;
  return fail<lu_ent*>(PASSWD_E_NOMEM, nullptr);
}

lu_context* AccountFiles::context(Module module, ErrorSlot& err) noexcept {
  Context& ctx = module == Module::Files ? files_ : shadow_;
  if (!ctx) {
    const char* name = module_name(module);
    ctx.reset(lu_start(nullptr, lu_invalid, name, name, nullptr, nullptr, err.out()));
    if (!ctx) report_init_failure(function_, err);
  }
  return ctx.get();
}

bool open_context(const char* function, Context& ctx, ErrorSlot& err) noexcept {
  ctx = start_context(err);
  if (ctx) return true;
  report_init_failure(function, err);
  return false;
}

bool AccountFiles::sync() noexcept {
  if (!changed_) return true;
  changed_ = false;
  if (sync_folder(kEtc) == 0) return true;
  error_event<kSyncFailed>(function_, kEtc, [e = errno] { return ErrorText(e); });
  return fail(PASSWD_E_STORAGE, false);
}

Lines lines_of(lu_ent* found) noexcept {
  const bool passwd = lu_ent_get(found, LU_UIDNUMBER) != nullptr;
  const bool shadow = lu_ent_get(found, LU_SHADOWPASSWORD) != nullptr;
  if (passwd) return shadow ? Lines::Whole : Lines::PasswdOnly;
  return shadow ? Lines::ShadowOnly : Lines::None;
}

namespace account_files_detail {

Step look_up_user(AccountFiles& files, Module module, const char* name, Entity& ent,
                  ErrorSlot& err) noexcept {
  lu_context* ctx = files.context(module, err);
  if (ctx == nullptr) return Step::Reported;
  if (!files.hold()) return Step::Reported;
  ent.reset(files.new_entity());
  if (!ent) return Step::Reported;
  if (lu_user_lookup_name(ctx, name, ent.get(), err.out()) == FALSE) {
    return err.holds_error() ? Step::Failed : Step::Missing;
  }
  return Step::Done;
}

Step write_user(AccountFiles& files, Module module, lu_ent* ent, ErrorSlot& err) noexcept {
  lu_context* ctx = files.context(module, err);
  if (ctx == nullptr) return Step::Reported;
  if (module == Module::Shadow) lu_ent_set_id(ent, LU_UIDNUMBER, kPlaceholderId);
  files.changed();
  return lu_user_modify(ctx, ent, err.out()) == TRUE ? Step::Done : Step::Failed;
}

}  // namespace account_files_detail

Step add_shadow_line(AccountFiles& files, lu_ent* ent, ErrorSlot& err) noexcept {
  const char* name = lu_ent_get_first_string(ent, LU_USERNAME);
  lu_context* ctx = files.context(Module::Shadow, err);
  if (ctx == nullptr) return Step::Reported;
  if (name == nullptr) return Step::Missing;
  if (!files.hold()) return Step::Reported;
  // A fresh entity, so that only the shadow module adds it: libuser's defaults for the shadow
  // line of a new account (no password, today's date), under the account's own name.
  Entity line(files.new_entity());
  if (!line) return Step::Reported;
  if (lu_user_default(ctx, name, FALSE, line.get()) == FALSE) return Step::Failed;
  lu_ent_set_id(line.get(), LU_UIDNUMBER, kPlaceholderId);
  files.changed();
  return lu_user_add(ctx, line.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

Step remove_shadow_line(AccountFiles& files, const char* name, ErrorSlot& err) noexcept {
  Entity ent;
  const Step found = account_files_detail::look_up_user(files, Module::Shadow, name, ent, err);
  if (found != Step::Done) return found;
  lu_context* ctx = files.context(Module::Shadow, err);
  lu_ent_set_id(ent.get(), LU_UIDNUMBER, kPlaceholderId);
  files.changed();
  return lu_user_delete(ctx, ent.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

Step change_membership(AccountFiles& files, Module module, const char* group, const char* user,
                       Membership membership, ErrorSlot& err) noexcept {
  lu_context* ctx = files.context(module, err);
  if (ctx == nullptr) return Step::Reported;
  if (!files.hold()) return Step::Reported;
  Entity ent(files.new_entity());
  if (!ent) return Step::Reported;
  if (lu_group_lookup_name(ctx, group, ent.get(), err.out()) == FALSE) {
    return err.holds_error() ? Step::Failed : Step::Missing;
  }
  const bool member = lists(ent.get(), LU_MEMBERNAME, user);
  const bool administrator = module == Module::Shadow && lists(ent.get(), LU_ADMINISTRATORNAME, user);
  {
    const StringValue value(user);
    if (membership == Membership::Add) {
      if (member) return Step::Unchanged;
      lu_ent_add(ent.get(), LU_MEMBERNAME, value.get());
    } else {
      if (!member && !administrator) return Step::Unchanged;
      lu_ent_del(ent.get(), LU_MEMBERNAME, value.get());
      lu_ent_del(ent.get(), LU_ADMINISTRATORNAME, value.get());
    }
  }
  if (module == Module::Shadow) lu_ent_set_id(ent.get(), LU_GIDNUMBER, kPlaceholderId);
  files.changed();
  return lu_group_modify(ctx, ent.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

Step change_group_membership(AccountFiles& files, const char* group, const char* user,
                             Membership membership, ErrorSlot& err) noexcept {
  const Step in_group = change_membership(files, Module::Files, group, user, membership, err);
  const bool go_on = in_group == Step::Done || in_group == Step::Unchanged ||
                     (in_group == Step::Missing && membership == Membership::Remove);
  if (!go_on) return in_group;
  const Step in_gshadow = change_membership(files, Module::Shadow, group, user, membership, err);
  switch (in_gshadow) {
    case Step::Done:
    case Step::Unchanged:
    case Step::Missing: return in_group;
    case Step::Failed:
    case Step::Reported: break;
  }
  if (in_group == Step::Done) {
    ErrorSlot undo;
    const Membership back = membership == Membership::Add ? Membership::Remove : Membership::Add;
    (void)change_membership(files, Module::Files, group, user, back, undo);
  }
  return in_gshadow;
}

namespace {

// Appends to `groups` the names of the groups of the file `path` (read with `next`, one of the
// C library's re-entrant readers of group files) that list `user` by `lists`, unless there
// already. False with errno set.
template <class Entry, class Next, class Lists>
bool add_groups_listing(const char* path, const char* user, std::vector<std::string>& groups,
                        Next&& next, Lists&& lists) {
  const UniqueFile file(std::fopen(path, "re"));
  if (!file) return errno == ENOENT;
  EntryText text;
  Entry entry{};
  for (;;) {
    Entry* found = nullptr;
    const int rc = read_growing(text, [&](char* buffer, std::size_t size) {
      return next(file.get(), &entry, buffer, size, &found);
    });
    if (rc == ENOENT || (rc == 0 && found == nullptr)) return true;
    if (rc != 0) {
      errno = rc;
      return false;
    }
    const char* name = lists(*found, user);
    if (name != nullptr && std::find(groups.begin(), groups.end(), name) == groups.end()) {
      groups.emplace_back(name);
    }
  }
}

}  // namespace

bool groups_listing(const char* user, std::vector<std::string>& groups) noexcept {
  groups.clear();
  try {
    return add_groups_listing<struct group>(
               kGroupPath, user, groups, fgetgrent_r,
               [](const struct group& g, const char* name) {
                 return in_list(g.gr_mem, name) ? g.gr_name : nullptr;
               }) &&
           add_groups_listing<struct sgrp>(
               kGshadowPath, user, groups, fgetsgent_r,
               [](const struct sgrp& g, const char* name) {
                 return in_list(g.sg_mem, name) || in_list(g.sg_adm, name) ? g.sg_namp : nullptr;
               });
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

}  // namespace libpasswd
