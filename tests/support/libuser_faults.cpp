// SPDX-License-Identifier: LGPL-2.1-or-later
// The libuser calls that can fail, defined in the test binary so that the dynamic linker finds
// them before libuser's own: each records the call, fails when a test armed it (filling the
// error slot as libuser would) and otherwise forwards to the real function. Calls that libuser
// makes to itself while one of these runs are forwarded without a record.
#include <dlfcn.h>
#include <glib.h>
#include <libuser/entity.h>
#include <libuser/error.h>
#include <libuser/fs.h>
#include <libuser/user.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "real_function.hpp"
#include "recorder.hpp"

namespace {

using rec::real;

thread_local int g_depth = 0;

// Marks a call as the library's own (outermost) or libuser's call to itself.
struct Scope {
  bool outer;
  Scope() : outer(g_depth++ == 0) {}
  ~Scope() { --g_depth; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

bool record_and_fail(const Scope& scope, const std::string& call, const char* function,
                     lu_error** err) {
  if (!scope.outer) return false;
  rec::note_call(call);
  rec::Fault fault;
  if (!rec::fires(function, &fault)) return false;
  if (err != nullptr && fault.fill_slot) {
    lu_error_new(err, fault.code != 0 ? static_cast<lu_status>(fault.code) : lu_error_generic,
                 nullptr);
  }
  return true;
}

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace

#define PASSWD_WRITE_CALL(name)                                                         \
  extern "C" gboolean name(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) { \
    static auto* fn = real<decltype(name)>(#name);                                      \
    Scope scope;                                                                        \
    if (record_and_fail(scope, #name, #name, err)) return FALSE;                        \
    return fn(ctx, ent, err);                                                           \
  }

// Also runs what a test set to happen right after a lock (rec::after).
extern "C" gboolean lu_user_lock(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_lock)>("lu_user_lock");
  Scope scope;
  if (record_and_fail(scope, "lu_user_lock", "lu_user_lock", err)) return FALSE;
  const gboolean done = fn(ctx, ent, err);
  if (scope.outer && done == TRUE) rec::run_after("lu_user_lock", ent);
  return done;
}
PASSWD_WRITE_CALL(lu_user_unlock)
PASSWD_WRITE_CALL(lu_user_unlock_nonempty)
PASSWD_WRITE_CALL(lu_user_modify)
PASSWD_WRITE_CALL(lu_group_modify)

// Also runs what a test set to happen right before the add (rec::before).
extern "C" gboolean lu_user_add(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_add)>("lu_user_add");
  Scope scope;
  if (record_and_fail(scope, "lu_user_add", "lu_user_add", err)) return FALSE;
  if (scope.outer) rec::run_before("lu_user_add", ent);
  return fn(ctx, ent, err);
}
PASSWD_WRITE_CALL(lu_user_delete)

#define PASSWD_LOOKUP_CALL(name)                                                            \
  extern "C" gboolean name(struct lu_context* ctx, const char* key, struct lu_ent* ent,     \
                           struct lu_error** err) {                                         \
    static auto* fn = real<decltype(name)>(#name);                                          \
    Scope scope;                                                                            \
    if (record_and_fail(scope, std::string(#name "(") + text(key) + ")", #name, err)) return FALSE; \
    return fn(ctx, key, ent, err);                                                          \
  }

PASSWD_LOOKUP_CALL(lu_user_lookup_name)
PASSWD_LOOKUP_CALL(lu_group_lookup_name)

extern "C" struct lu_context* lu_start(const char* authname, enum lu_entity_type auth_type,
                                       const char* modules, const char* create_modules,
                                       lu_prompt_fn* prompter, gpointer callback_data,
                                       struct lu_error** err) {
  static auto* fn = real<decltype(lu_start)>("lu_start");
  Scope scope;
  std::string call = "lu_start";
  if (scope.outer) {
    // The library hands libuser nothing but the slot, and for a context of one module of the
    // account files that module's name as the modules to read and to create with.
    const bool bare = authname == nullptr && auth_type == lu_invalid && prompter == nullptr &&
                      callback_data == nullptr;
    const bool configured = modules == nullptr && create_modules == nullptr;
    const bool one_module = modules != nullptr && create_modules != nullptr &&
                            std::strcmp(modules, create_modules) == 0 &&
                            (std::strcmp(modules, "files") == 0 || std::strcmp(modules, "shadow") == 0);
    if (!bare || !(configured || one_module)) rec::note_call("lu_start with unexpected arguments");
    if (one_module) call += std::string("(") + modules + ")";
  }
  if (record_and_fail(scope, call, "lu_start", err)) return nullptr;
  return fn(authname, auth_type, modules, create_modules, prompter, callback_data, err);
}

extern "C" void lu_end(struct lu_context* ctx) {
  static auto* fn = real<decltype(lu_end)>("lu_end");
  Scope scope;
  if (scope.outer) rec::note_call("lu_end");
  fn(ctx);
}

extern "C" struct lu_ent* lu_ent_new(void) {
  static auto* fn = real<decltype(lu_ent_new)>("lu_ent_new");
  Scope scope;
  if (record_and_fail(scope, "lu_ent_new", "lu_ent_new", nullptr)) return nullptr;
  lu_ent* ent = fn();
  if (scope.outer && ent != nullptr) rec::entity_made(ent);
  return ent;
}

extern "C" void lu_ent_free(struct lu_ent* ent) {
  static auto* fn = real<decltype(lu_ent_free)>("lu_ent_free");
  Scope scope;
  if (scope.outer) {
    rec::note_call("lu_ent_free");
    rec::entity_freed(ent);
  }
  fn(ent);
}

extern "C" void lu_error_free(struct lu_error** err) {
  static auto* fn = real<decltype(lu_error_free)>("lu_error_free");
  Scope scope;
  if (scope.outer) rec::note_call("lu_error_free");
  fn(err);
}

extern "C" gboolean lu_user_setpass(struct lu_context* ctx, struct lu_ent* ent,
                                    const char* newpass, gboolean crypted, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_setpass)>("lu_user_setpass");
  Scope scope;
  if (record_and_fail(scope, "lu_user_setpass(" + std::to_string(crypted) + ")", "lu_user_setpass", err)) {
    return FALSE;
  }
  return fn(ctx, ent, newpass, crypted, err);
}

extern "C" gboolean lu_user_default(struct lu_context* ctx, const char* name,
                                    gboolean system_account, struct lu_ent* ent) {
  static auto* fn = real<decltype(lu_user_default)>("lu_user_default");
  Scope scope;
  if (record_and_fail(scope, "lu_user_default(" + text(name) + "," + std::to_string(system_account) + ")",
                      "lu_user_default", nullptr)) {
    return FALSE;
  }
  return fn(ctx, name, system_account, ent);
}

extern "C" gboolean lu_homedir_populate(struct lu_context* ctx, const char* skeleton,
                                        const char* directory, uid_t owner, gid_t group,
                                        mode_t mode, struct lu_error** err) {
  static auto* fn = real<decltype(lu_homedir_populate)>("lu_homedir_populate");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_populate(" + text(directory) + ")", "lu_homedir_populate", err)) {
    return FALSE;
  }
  return fn(ctx, skeleton, directory, owner, group, mode, err);
}

extern "C" gboolean lu_homedir_remove_for_user(struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_homedir_remove_for_user)>("lu_homedir_remove_for_user");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_remove_for_user", "lu_homedir_remove_for_user", err)) return FALSE;
  return fn(ent, err);
}

extern "C" gboolean lu_homedir_remove_for_user_if_owned(struct lu_ent* ent, struct lu_error** err) {
  static auto* fn =
      real<decltype(lu_homedir_remove_for_user_if_owned)>("lu_homedir_remove_for_user_if_owned");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_remove_for_user_if_owned",
                      "lu_homedir_remove_for_user_if_owned", err)) {
    return FALSE;
  }
  return fn(ent, err);
}

extern "C" GPtrArray* lu_groups_enumerate_by_user_full(struct lu_context* ctx, const char* user,
                                                       struct lu_error** err) {
  static auto* fn = real<decltype(lu_groups_enumerate_by_user_full)>("lu_groups_enumerate_by_user_full");
  Scope scope;
  if (record_and_fail(scope, "lu_groups_enumerate_by_user_full(" + text(user) + ")",
                      "lu_groups_enumerate_by_user_full", err)) {
    return nullptr;
  }
  return fn(ctx, user, err);
}

extern "C" void lu_nscd_flush_cache(const char* table) {
  static auto* fn = real<decltype(lu_nscd_flush_cache)>("lu_nscd_flush_cache");
  Scope scope;
  if (scope.outer) rec::note_call("lu_nscd_flush_cache(" + text(table) + ")");
  fn(table);
}

extern "C" void lu_ent_set_long(struct lu_ent* ent, const char* attr, long int value) {
  static auto* fn = real<decltype(lu_ent_set_long)>("lu_ent_set_long");
  Scope scope;
  if (scope.outer)
    rec::note_call("lu_ent_set_long(" + text(attr) + "," + std::to_string(value) + ")");
  fn(ent, attr, value);
}

extern "C" void lu_ent_set_string(struct lu_ent* ent, const char* attr, const char* value) {
  static auto* fn = real<decltype(lu_ent_set_string)>("lu_ent_set_string");
  Scope scope;
  if (scope.outer) rec::note_call("lu_ent_set_string(" + text(attr) + "," + text(value) + ")");
  fn(ent, attr, value);
}

extern "C" void lu_ent_set_id(struct lu_ent* ent, const char* attr, id_t value) {
  static auto* fn = real<decltype(lu_ent_set_id)>("lu_ent_set_id");
  Scope scope;
  if (scope.outer)
    rec::note_call("lu_ent_set_id(" + text(attr) + "," + std::to_string(value) + ")");
  fn(ent, attr, value);
}

extern "C" id_t lu_ent_get_first_id(struct lu_ent* ent, const char* attr) {
  static auto* fn = real<decltype(lu_ent_get_first_id)>("lu_ent_get_first_id");
  Scope scope;
  if (scope.outer) rec::note_call("lu_ent_get_first_id(" + text(attr) + ")");
  if (scope.outer && rec::fires(std::string("lu_ent_get_first_id(") + text(attr) + ")")) {
    return LU_VALUE_INVALID_ID;
  }
  return fn(ent, attr);
}

// Armed as "lu_ent_get_first_string(<attribute>)", answers as for an absent attribute: a group
// without "gr_name", say.
extern "C" const char* lu_ent_get_first_string(struct lu_ent* ent, const char* attr) {
  static auto* fn = real<decltype(lu_ent_get_first_string)>("lu_ent_get_first_string");
  Scope scope;
  if (scope.outer) rec::note_call("lu_ent_get_first_string(" + text(attr) + ")");
  if (scope.outer && rec::fires(std::string("lu_ent_get_first_string(") + text(attr) + ")")) {
    return nullptr;
  }
  return fn(ent, attr);
}
