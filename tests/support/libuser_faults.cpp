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

// How many doubles are running on this thread. It is kept per thread so that a libuser call in one
// thread does not make a call in another look nested.
thread_local int g_depth = 0;

// Marks a call as the library's own (outermost) or libuser's call to itself.
struct Scope {
  // Fixed when the scope is made. If lu_user_add is called at depth 0, its scope is outer and the
  // depth becomes 1; a lu_user_lookup_name made inside it finds 1, so it is not outer. The
  // destructors bring the depth back to 0.
  bool outer;
  Scope() : outer(g_depth++ == 0) {}
  ~Scope() { --g_depth; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Records `call` for the context `ctx` (or the one `ent` was used with) and tells whether an
// armed fault fires for it: one armed under the call's whole text ("lu_group_lookup_name(nogroup)",
// the step it breaks) first, then one under the function's name.
bool record_and_fail(const Scope& scope, const std::string& call, const char* function,
                     lu_error** err, const void* ctx = nullptr, const void* ent = nullptr) {
  if (!scope.outer) return false;
  rec::note_libuser(call, ctx, ent);
  rec::Fault fault;
  if (!rec::fires(call, &fault) && (call == function || !rec::fires(function, &fault))) return false;
  if (err != nullptr && fault.fill_slot) {
    lu_error_new(err, fault.code != 0 ? static_cast<lu_status>(fault.code) : lu_error_generic,
                 nullptr);
  }
  return true;
}

// Building a std::string from a null pointer is undefined, so null is recorded as "(null)".
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

// The name an entity carries, as libuser's own reading gives it (not recorded: it runs inside
// the scope of the call that asks).
std::string name_of(lu_ent* ent, const char* attribute) {
  static auto* get = real<decltype(lu_ent_get_first_string)>("lu_ent_get_first_string");
  return ent != nullptr ? text(get(ent, attribute)) : "(null)";
}

}  // namespace

#define PASSWD_WRITE_CALL(name)                                                         \
  extern "C" gboolean name(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) { \
    static auto* fn = real<decltype(name)>(#name);                                      \
    Scope scope;                                                                        \
    if (scope.outer) rec::entity_used(ent, ctx);                                        \
    if (record_and_fail(scope, #name, #name, err, ctx)) return FALSE;                   \
    return fn(ctx, ent, err);                                                           \
  }

// Also runs what a test set to happen right after a lock (rec::after).
extern "C" gboolean lu_user_lock(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_lock)>("lu_user_lock");
  Scope scope;
  if (scope.outer) rec::entity_used(ent, ctx);
  if (record_and_fail(scope, "lu_user_lock", "lu_user_lock", err, ctx)) return FALSE;
  const gboolean done = fn(ctx, ent, err);
  if (scope.outer && done == TRUE) rec::run_after("lu_user_lock", ent);
  return done;
}
PASSWD_WRITE_CALL(lu_user_unlock)
PASSWD_WRITE_CALL(lu_user_unlock_nonempty)
PASSWD_WRITE_CALL(lu_user_modify)

// Recorded with the group's name, the step a test breaks: "lu_group_modify(staff)".
extern "C" gboolean lu_group_modify(struct lu_context* ctx, struct lu_ent* ent,
                                    struct lu_error** err) {
  static auto* fn = real<decltype(lu_group_modify)>("lu_group_modify");
  Scope scope;
  if (scope.outer) rec::entity_used(ent, ctx);
  if (scope.outer && record_and_fail(scope, "lu_group_modify(" + name_of(ent, LU_GROUPNAME) + ")",
                                     "lu_group_modify", err, ctx)) {
    return FALSE;
  }
  return fn(ctx, ent, err);
}

// Also runs what a test set to happen right before the add (rec::before).
extern "C" gboolean lu_user_add(struct lu_context* ctx, struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_add)>("lu_user_add");
  Scope scope;
  if (scope.outer) rec::entity_used(ent, ctx);
  if (record_and_fail(scope, "lu_user_add", "lu_user_add", err, ctx)) return FALSE;
  if (scope.outer) rec::run_before("lu_user_add", ent);
  return fn(ctx, ent, err);
}
PASSWD_WRITE_CALL(lu_user_delete)

#define PASSWD_LOOKUP_CALL(name)                                                            \
  extern "C" gboolean name(struct lu_context* ctx, const char* key, struct lu_ent* ent,     \
                           struct lu_error** err) {                                         \
    static auto* fn = real<decltype(name)>(#name);                                          \
    Scope scope;                                                                            \
    if (scope.outer) rec::entity_used(ent, ctx);                                            \
    if (record_and_fail(scope, std::string(#name "(") + text(key) + ")", #name, err, ctx)) return FALSE; \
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
  if (!scope.outer) {
    return fn(authname, auth_type, modules, create_modules, prompter, callback_data, err);
  }
  rec::note_call(call);
  rec::Fault fault;
  lu_context* ctx = nullptr;
  if (rec::fires(call, &fault) || (call != "lu_start" && rec::fires("lu_start", &fault))) {
    if (err != nullptr && fault.fill_slot) {
      lu_error_new(err, fault.code != 0 ? static_cast<lu_status>(fault.code) : lu_error_generic,
                   nullptr);
    }
  } else {
    ctx = fn(authname, auth_type, modules, create_modules, prompter, callback_data, err);
  }
  rec::context_started(ctx, modules != nullptr ? modules : "");
  return ctx;
}

extern "C" void lu_end(struct lu_context* ctx) {
  static auto* fn = real<decltype(lu_end)>("lu_end");
  Scope scope;
  if (scope.outer) {
    rec::note_call("lu_end");
    rec::context_ended(ctx);
  }
  fn(ctx);
}

extern "C" struct lu_ent* lu_ent_new(void) {
  static auto* fn = real<decltype(lu_ent_new)>("lu_ent_new");
  Scope scope;
  // This function has no error slot, so a null result is the whole report of the failure.
  if (record_and_fail(scope, "lu_ent_new", "lu_ent_new", nullptr)) return nullptr;
  lu_ent* ent = fn();
  // Pairs with entity_freed in lu_ent_free. Entities that libuser makes for itself are left out,
  // and so is a null result.
  if (scope.outer && ent != nullptr) rec::entity_made(ent);
  return ent;
}

extern "C" void lu_ent_free(struct lu_ent* ent) {
  static auto* fn = real<decltype(lu_ent_free)>("lu_ent_free");
  Scope scope;
  if (scope.outer) {
    rec::note_libuser("lu_ent_free", nullptr, ent);
    rec::entity_freed(ent);
  }
  fn(ent);
}

extern "C" void lu_error_free(struct lu_error** err) {
  static auto* fn = real<decltype(lu_error_free)>("lu_error_free");
  Scope scope;
  if (scope.outer) rec::note_libuser("lu_error_free", nullptr, nullptr);
  fn(err);
}

extern "C" gboolean lu_user_setpass(struct lu_context* ctx, struct lu_ent* ent,
                                    const char* newpass, gboolean crypted, struct lu_error** err) {
  static auto* fn = real<decltype(lu_user_setpass)>("lu_user_setpass");
  Scope scope;
  if (scope.outer) rec::entity_used(ent, ctx);
  if (record_and_fail(scope, "lu_user_setpass(" + std::to_string(crypted) + ")", "lu_user_setpass", err,
                      ctx)) {
    return FALSE;
  }
  return fn(ctx, ent, newpass, crypted, err);
}

extern "C" gboolean lu_user_default(struct lu_context* ctx, const char* name,
                                    gboolean system_account, struct lu_ent* ent) {
  static auto* fn = real<decltype(lu_user_default)>("lu_user_default");
  Scope scope;
  if (scope.outer) rec::entity_used(ent, ctx);
  if (record_and_fail(scope, "lu_user_default(" + text(name) + "," + std::to_string(system_account) + ")",
                      "lu_user_default", nullptr, ctx)) {
    return FALSE;
  }
  return fn(ctx, name, system_account, ent);
}

extern "C" gboolean lu_homedir_populate(struct lu_context* ctx, const char* skeleton,
                                        const char* directory, uid_t owner, gid_t group,
                                        mode_t mode, struct lu_error** err) {
  static auto* fn = real<decltype(lu_homedir_populate)>("lu_homedir_populate");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_populate(" + text(directory) + ")", "lu_homedir_populate", err,
                      ctx)) {
    return FALSE;
  }
  return fn(ctx, skeleton, directory, owner, group, mode, err);
}

extern "C" gboolean lu_homedir_remove_for_user(struct lu_ent* ent, struct lu_error** err) {
  static auto* fn = real<decltype(lu_homedir_remove_for_user)>("lu_homedir_remove_for_user");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_remove_for_user", "lu_homedir_remove_for_user", err,
                      nullptr, ent)) {
    return FALSE;
  }
  return fn(ent, err);
}

extern "C" gboolean lu_homedir_remove_for_user_if_owned(struct lu_ent* ent, struct lu_error** err) {
  static auto* fn =
      real<decltype(lu_homedir_remove_for_user_if_owned)>("lu_homedir_remove_for_user_if_owned");
  Scope scope;
  if (record_and_fail(scope, "lu_homedir_remove_for_user_if_owned",
                      "lu_homedir_remove_for_user_if_owned", err, nullptr, ent)) {
    return FALSE;
  }
  return fn(ent, err);
}

extern "C" GPtrArray* lu_groups_enumerate_by_user_full(struct lu_context* ctx, const char* user,
                                                       struct lu_error** err) {
  static auto* fn = real<decltype(lu_groups_enumerate_by_user_full)>("lu_groups_enumerate_by_user_full");
  Scope scope;
  if (record_and_fail(scope, "lu_groups_enumerate_by_user_full(" + text(user) + ")",
                      "lu_groups_enumerate_by_user_full", err, ctx)) {
    return nullptr;
  }
  GPtrArray* list = fn(ctx, user, err);
  if (scope.outer && list != nullptr) {
    for (guint i = 0; i < list->len; ++i) rec::entity_used(g_ptr_array_index(list, i), ctx);
  }
  return list;
}

// The release of a deletion's group list: "g_ptr_array_free(1)" with the storage freed too.
extern "C" gpointer* g_ptr_array_free(GPtrArray* array, gboolean free_segment) {
  static auto* fn = real<decltype(g_ptr_array_free)>("g_ptr_array_free");
  Scope scope;
  if (scope.outer) {
    rec::note_libuser("g_ptr_array_free(" + std::to_string(free_segment) + ")", nullptr, nullptr);
  }
  return fn(array, free_segment);
}

#define PASSWD_VALUE_CALL(name)                                                        \
  extern "C" void name(struct lu_ent* ent, const char* attr, const GValue* value) {  \
    static auto* fn = real<decltype(name)>(#name);                                    \
    Scope scope;                                                                      \
    if (scope.outer) {                                                                \
      rec::note_libuser(std::string(#name "(") + text(attr) + "," +                   \
                            (value != nullptr && G_VALUE_HOLDS_STRING(value)          \
                                 ? text(g_value_get_string(value))                    \
                                 : std::string("?")) +                                \
                            ")",                                                      \
                        nullptr, ent);                                                \
    }                                                                                 \
    fn(ent, attr, value);                                                             \
  }

PASSWD_VALUE_CALL(lu_ent_add)
PASSWD_VALUE_CALL(lu_ent_del)

extern "C" void lu_nscd_flush_cache(const char* table) {
  static auto* fn = real<decltype(lu_nscd_flush_cache)>("lu_nscd_flush_cache");
  Scope scope;
  if (scope.outer) rec::note_libuser("lu_nscd_flush_cache(" + text(table) + ")", nullptr, nullptr);
  fn(table);
}

extern "C" void lu_ent_set_long(struct lu_ent* ent, const char* attr, long int value) {
  static auto* fn = real<decltype(lu_ent_set_long)>("lu_ent_set_long");
  Scope scope;
  if (scope.outer)
    rec::note_libuser("lu_ent_set_long(" + text(attr) + "," + std::to_string(value) + ")", nullptr, ent);
  fn(ent, attr, value);
}

extern "C" void lu_ent_set_string(struct lu_ent* ent, const char* attr, const char* value) {
  static auto* fn = real<decltype(lu_ent_set_string)>("lu_ent_set_string");
  Scope scope;
  if (scope.outer) {
    rec::note_libuser("lu_ent_set_string(" + text(attr) + "," + text(value) + ")", nullptr, ent);
  }
  fn(ent, attr, value);
}

extern "C" void lu_ent_set_id(struct lu_ent* ent, const char* attr, id_t value) {
  static auto* fn = real<decltype(lu_ent_set_id)>("lu_ent_set_id");
  Scope scope;
  if (scope.outer)
    rec::note_libuser("lu_ent_set_id(" + text(attr) + "," + std::to_string(value) + ")", nullptr, ent);
  fn(ent, attr, value);
}

extern "C" id_t lu_ent_get_first_id(struct lu_ent* ent, const char* attr) {
  static auto* fn = real<decltype(lu_ent_get_first_id)>("lu_ent_get_first_id");
  Scope scope;
  if (scope.outer) rec::note_libuser("lu_ent_get_first_id(" + text(attr) + ")", nullptr, ent);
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
  if (scope.outer) rec::note_libuser("lu_ent_get_first_string(" + text(attr) + ")", nullptr, ent);
  if (scope.outer && rec::fires(std::string("lu_ent_get_first_string(") + text(attr) + ")")) {
    return nullptr;
  }
  return fn(ent, attr);
}
