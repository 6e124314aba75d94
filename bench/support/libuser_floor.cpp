// SPDX-License-Identifier: LGPL-2.1-or-later
#include "libuser_floor.hpp"

#include <glib-object.h>
#include <libuser/error.h>
#include <libuser/user.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace bench {
namespace {

constexpr char kBaseHome[] = "/mnt/config/home";

double now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// Adds the time since the last mark to one phase.
class PhaseClock {
 public:
  explicit PhaseClock(CreatePhases* phases) : phases_(phases), last_(now_ns()) {}
  void mark(CreatePhase phase) {
    const double t = now_ns();
    // A null phases turns recording off, while the clock is still read.
    if (phases_ != nullptr) phases_->ns[static_cast<int>(phase)] += t - last_;
    last_ = t;
  }

 private:
  CreatePhases* phases_;
  double last_;
};

// Frees the error through its own copy of the pointer. The caller's pointer still holds the old
// address, so callers that go on to the common exit set err to null first, or it would be freed
// twice there.
int failed(const char* what, lu_error* err) {
  std::fprintf(stderr, "libuser floor: %s: %s\n", what, err != nullptr ? lu_strerror(err) : "");
  if (err != nullptr) lu_error_free(&err);
  return -1;
}

// One fsync of /etc, after libuser's last rename.
int sync_etc() {
  const int fd = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    std::perror("libuser floor: fsync of /etc");
    if (fd >= 0) (void)close(fd);
    return -1;
  }
  return close(fd) == 0 ? 0 : -1;
}

}  // namespace

const char* phase_name(CreatePhase phase) {
  switch (phase) {
    case CreatePhase::Start: return "lu_start";
    case CreatePhase::Lookups: return "lookups";
    case CreatePhase::Defaults: return "lu_user_default";
    case CreatePhase::Add: return "lu_user_add";
    case CreatePhase::Home: return "lu_homedir_populate";
    case CreatePhase::SetPass: return "lu_user_setpass";
    case CreatePhase::Admin: return "admin";
    case CreatePhase::Sync: return "fsync /etc";
    case CreatePhase::End: return "release";
    case CreatePhase::Count: break;
  }
  return "?";
}

int floor_create(const char* name, const char* encrypted, CreatePhases* phases) {
  PhaseClock clock(phases);
  lu_error* err = nullptr;
  lu_context* ctx = lu_start(nullptr, lu_invalid, nullptr, nullptr, nullptr, nullptr, &err);
  if (ctx == nullptr) return failed("lu_start", err);
  lu_ent* ent = lu_ent_new();
  lu_ent* group_ent = lu_ent_new();
  clock.mark(CreatePhase::Start);

  int result = -1;
  char home[4096];
  id_t uid, gid, default_gid;
  const char* dir;
  if (lu_user_lookup_name(ctx, name, ent, &err)) {
    std::fprintf(stderr, "libuser floor: %s exists already\n", name);
    goto out;
  }
  if (err != nullptr) lu_error_free(&err);
  if (!lu_group_lookup_name(ctx, "nogroup", group_ent, &err)) {
    result = failed("lu_group_lookup_name nogroup", err);
    err = nullptr;
    goto out;
  }
  default_gid = lu_ent_get_first_id(group_ent, LU_GIDNUMBER);
  clock.mark(CreatePhase::Lookups);

  (void)lu_user_default(ctx, name, FALSE, ent);
  clock.mark(CreatePhase::Defaults);

  lu_ent_set_id(ent, LU_GIDNUMBER, default_gid);
  lu_ent_set_string(ent, LU_GECOS, "");
  std::snprintf(home, sizeof home, "%s/%s", kBaseHome, name);
  lu_ent_set_string(ent, LU_HOMEDIRECTORY, home);
  lu_ent_set_string(ent, LU_LOGINSHELL, "/usr/bin/clish");
  if (!lu_user_add(ctx, ent, &err)) {
    result = failed("lu_user_add", err);
    err = nullptr;
    goto out;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  clock.mark(CreatePhase::Add);

  uid = lu_ent_get_first_id(ent, LU_UIDNUMBER);
  gid = lu_ent_get_first_id(ent, LU_GIDNUMBER);
  dir = lu_ent_get_first_string(ent, LU_HOMEDIRECTORY);
  if (!lu_homedir_populate(ctx, nullptr, dir, uid, gid, 0755, &err)) {
    result = failed("lu_homedir_populate", err);
    err = nullptr;
    goto out;
  }
  clock.mark(CreatePhase::Home);

  if (!lu_user_setpass(ctx, ent, encrypted, TRUE, &err)) {
    result = failed("lu_user_setpass", err);
    err = nullptr;
    goto out;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  clock.mark(CreatePhase::SetPass);

  {
    lu_ent* admin = lu_ent_new();
    GValue member = G_VALUE_INIT;
    g_value_init(&member, G_TYPE_STRING);
    g_value_set_string(&member, name);
    const bool joined = lu_group_lookup_name(ctx, "admin", admin, &err) &&
                        (lu_ent_add(admin, LU_MEMBERNAME, &member), lu_group_modify(ctx, admin, &err));
    g_value_unset(&member);
    lu_ent_free(admin);
    if (!joined) {
      result = failed("joining admin", err);
      err = nullptr;
      goto out;
    }
    lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);
  }
  clock.mark(CreatePhase::Admin);
  result = sync_etc();
  clock.mark(CreatePhase::Sync);

out:
  if (err != nullptr) lu_error_free(&err);
  lu_ent_free(group_ent);
  lu_ent_free(ent);
  lu_end(ctx);
  clock.mark(CreatePhase::End);
  return result;
}

int floor_delete(const char* name) {
  lu_error* err = nullptr;
  lu_context* ctx = lu_start(nullptr, lu_invalid, nullptr, nullptr, nullptr, nullptr, &err);
  if (ctx == nullptr) return failed("lu_start", err);

  int result = -1;
  lu_ent* ent = nullptr;
  GPtrArray* groups = lu_groups_enumerate_by_user_full(ctx, name, &err);
  bool ok = err == nullptr;
  if (!ok) (void)failed("lu_groups_enumerate_by_user_full", err), err = nullptr;
  // Each group written on its own, its entity freed once handled; the first refusal stops.
  for (guint i = 0; groups != nullptr && i < groups->len; ++i) {
    auto* group = static_cast<lu_ent*>(g_ptr_array_index(groups, i));
    if (ok) {
      (void)lu_ent_get_first_string(group, LU_GROUPNAME);
      (void)lu_ent_get_first_id(group, LU_GIDNUMBER);
      GValue member = G_VALUE_INIT;
      g_value_init(&member, G_TYPE_STRING);
      g_value_set_string(&member, name);
      lu_ent_del(group, LU_MEMBERNAME, &member);
      g_value_unset(&member);
      if (!lu_group_modify(ctx, group, &err)) (void)failed("lu_group_modify", err), err = nullptr, ok = false;
    }
    lu_ent_free(group);
  }
  if (groups != nullptr) g_ptr_array_free(groups, TRUE);
  if (!ok) goto out;
  lu_nscd_flush_cache(LU_NSCD_CACHE_GROUP);

  ent = lu_ent_new();
  if (!lu_user_lookup_name(ctx, name, ent, &err)) {
    result = failed("lu_user_lookup_name", err);
    err = nullptr;
    goto out;
  }
  if (!lu_user_delete(ctx, ent, &err)) {
    result = failed("lu_user_delete", err);
    err = nullptr;
    goto out;
  }
  lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
  // The account's lines on the disk before its home goes, as the library orders them.
  if (sync_etc() != 0) goto out;
  if (!lu_homedir_remove_for_user(ent, &err)) {
    result = failed("lu_homedir_remove_for_user", err);
    err = nullptr;
    goto out;
  }
  result = 0;

out:
  if (err != nullptr) lu_error_free(&err);
  if (ent != nullptr) lu_ent_free(ent);
  lu_end(ctx);
  return result;
}

int floor_set_password(const char* name, const char* encrypted) {
  lu_error* err = nullptr;
  lu_context* ctx = lu_start(nullptr, lu_invalid, nullptr, nullptr, nullptr, nullptr, &err);
  if (ctx == nullptr) return failed("lu_start", err);
  lu_ent* ent = lu_ent_new();
  int result = -1;
  if (!lu_user_lookup_name(ctx, name, ent, &err)) {
    result = failed("lu_user_lookup_name", err);
  } else if (!lu_user_setpass(ctx, ent, encrypted, TRUE, &err)) {
    result = failed("lu_user_setpass", err);
  } else {
    lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
    result = sync_etc();
  }
  lu_ent_free(ent);
  lu_end(ctx);
  return result;
}

int floor_set_aging(const char* name, long last_change, long lifetime) {
  lu_error* err = nullptr;
  lu_context* ctx = lu_start(nullptr, lu_invalid, nullptr, nullptr, nullptr, nullptr, &err);
  if (ctx == nullptr) return failed("lu_start", err);
  lu_ent* ent = lu_ent_new();
  int result = -1;
  if (!lu_user_lookup_name(ctx, name, ent, &err)) {
    result = failed("lu_user_lookup_name", err);
  } else {
    lu_ent_set_long(ent, LU_SHADOWLASTCHANGE, last_change);
    lu_ent_set_long(ent, LU_SHADOWMAX, lifetime);
    if (!lu_user_modify(ctx, ent, &err)) {
      result = failed("lu_user_modify", err);
    } else {
      lu_nscd_flush_cache(LU_NSCD_CACHE_PASSWD);
      result = sync_etc();
    }
  }
  lu_ent_free(ent);
  lu_end(ctx);
  return result;
}

}  // namespace bench
