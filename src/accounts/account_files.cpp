// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_files.hpp"

#include <errno.h>

#include <cctype>
#include <cstring>

#include "accounts/account_lock.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

// libuser's dispatch wants a name and an id on every entity it writes; an entity of the shadow
// module alone has no id, and the shadow files hold none, so this one is never written.
constexpr id_t kPlaceholderId = 65534;

const char* module_name(Module module) noexcept {
  return module == Module::Files ? "files" : "shadow";
}

// The first value of `attribute` that names `user` as the C library reads a list: after the
// white space before it. Null when none does.
const char* listing_of(lu_ent* ent, const char* attribute, const char* user) noexcept {
  GValueArray* values = lu_ent_get(ent, attribute);
  if (values == nullptr) return nullptr;
  for (guint i = 0; i < values->n_values; ++i) {
    const GValue* value = &values->values[i];
    if (!G_VALUE_HOLDS_STRING(value)) continue;
    const char* text = g_value_get_string(value);
    const char* name = text;
    while (*name != '\0' && std::isspace(static_cast<unsigned char>(*name)) != 0) ++name;
    if (std::strcmp(name, user) == 0) return text;
  }
  return nullptr;
}

// Looks the user or group `name` up afresh with `lookup` in `module`'s file into `ent`, under
// the lock.
template <class Lookup>
Step look_up(MendFiles& files, Module module, const char* name, Entity& ent, ErrorSlot& err,
             Lookup&& lookup) noexcept {
  lu_context* ctx = files.context(module, err);
  if (ctx == nullptr) return Step::Reported;
  if (!files.hold()) return Step::Reported;
  ent.reset(files.new_entity());
  if (!ent) return Step::Reported;
  if (lookup(ctx, name, ent.get(), err.out()) == FALSE) {
    return err.holds_error() ? Step::Failed : Step::Missing;
  }
  return Step::Done;
}

Step look_up_user(MendFiles& files, Module module, const char* name, Entity& ent,
                  ErrorSlot& err) noexcept {
  return look_up(files, module, name, ent, err, lu_user_lookup_name);
}

Step look_up_group(MendFiles& files, Module module, const char* name, Entity& ent,
                   ErrorSlot& err) noexcept {
  return look_up(files, module, name, ent, err, lu_group_lookup_name);
}

// Looks the line of `name` up in `module`'s file and has `write(context, entity, slot)` change
// and write it.
template <class Write>
Step write_user_line(MendFiles& files, Module module, const char* name, ErrorSlot& err,
                     Write&& write) noexcept {
  Entity ent;
  const Step found = look_up_user(files, module, name, ent, err);
  if (found != Step::Done) return found;
  lu_context* ctx = files.context(module, err);
  return write(ctx, ent.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

}  // namespace

lu_ent* MendFiles::new_entity() noexcept {
  lu_ent* ent = lu_ent_new();
  if (check_not_null(function_, entity_site_, "ent", ent)) return ent;
  return fail<lu_ent*>(PASSWD_E_NOMEM, nullptr);
}

bool MendFiles::hold() noexcept {
  if (lock_.take(kShadowLockPath, kShadowLockTimeoutMs)) return true;
  report_lock_failure(function_, errno);
  return false;
}

lu_context* MendFiles::context(Module module, ErrorSlot& err) noexcept {
  Context& ctx = module == Module::Files ? files_ : shadow_;
  if (!ctx) {
    const char* name = module_name(module);
    ctx.reset(lu_start(nullptr, lu_invalid, name, name, nullptr, nullptr, err.out()));
    if (!ctx) {
      error_event<kInitFailed>(function_, [&] { return err.text(); });
      note_failure(PASSWD_E_DATABASE);
    }
  }
  return ctx.get();
}

Step add_shadow_line(MendFiles& files, const char* name, const char* password,
                     ErrorSlot& err) noexcept {
  lu_context* ctx = files.context(Module::Shadow, err);
  if (ctx == nullptr) return Step::Reported;
  if (!files.hold()) return Step::Reported;
  // A fresh entity, so that only the shadow module adds it: libuser's defaults for the shadow
  // line of a new account (no password, today's date), under the account's own name.
  Entity line(files.new_entity());
  if (!line) return Step::Reported;
  if (lu_user_default(ctx, name, FALSE, line.get()) == FALSE) return Step::Failed;
  lu_ent_set_id(line.get(), LU_UIDNUMBER, kPlaceholderId);
  if (password != nullptr) lu_ent_set_string(line.get(), LU_SHADOWPASSWORD, password);
  return lu_user_add(ctx, line.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

Step remove_shadow_line(MendFiles& files, const char* name, ErrorSlot& err) noexcept {
  return write_user_line(files, Module::Shadow, name, err, [](lu_context* ctx, lu_ent* ent,
                                                              lu_error** slot) {
    lu_ent_set_id(ent, LU_UIDNUMBER, kPlaceholderId);
    return lu_user_delete(ctx, ent, slot);
  });
}

Step remove_passwd_line(MendFiles& files, const char* name, ErrorSlot& err) noexcept {
  return write_user_line(files, Module::Files, name, err, lu_user_delete);
}

Step set_passwd_field(MendFiles& files, const char* name, const char* field,
                      ErrorSlot& err) noexcept {
  return write_user_line(files, Module::Files, name, err,
                         [field](lu_context* ctx, lu_ent* ent, lu_error** slot) {
                           lu_ent_set_string(ent, LU_USERPASSWORD, field);
                           return lu_user_modify(ctx, ent, slot);
                         });
}

Step set_gshadow_members(MendFiles& files, const char* group,
                         const std::vector<std::string>& members, ErrorSlot& err) noexcept {
  Entity ent;
  const Step found = look_up_group(files, Module::Shadow, group, ent, err);
  if (found != Step::Done) return found;
  lu_context* ctx = files.context(Module::Shadow, err);
  lu_ent_clear(ent.get(), LU_MEMBERNAME);
  for (const std::string& member : members) {
    const StringValue value(member.c_str());
    lu_ent_add(ent.get(), LU_MEMBERNAME, value.get());
  }
  lu_ent_set_id(ent.get(), LU_GIDNUMBER, kPlaceholderId);
  return lu_group_modify(ctx, ent.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

Step leave_list(MendFiles& files, Module module, const char* group, const char* user,
                ErrorSlot& err) noexcept {
  Entity ent;
  const Step found = look_up_group(files, module, group, ent, err);
  if (found != Step::Done) return found;
  lu_context* ctx = files.context(module, err);
  // libuser splits a list at its commas alone, the C library also skips the white space
  // before each name: " alice" is alice to a login, and goes as alice does.
  bool listed = false;
  // /etc/group has no administrators.
  const int lists = module == Module::Shadow ? 2 : 1;
  const char* const attributes[] = {LU_MEMBERNAME, LU_ADMINISTRATORNAME};
  for (int i = 0; i < lists; ++i) {
    const char* attribute = attributes[i];
    for (;;) {
      const char* value = listing_of(ent.get(), attribute, user);
      if (value == nullptr) break;
      listed = true;
      const StringValue written(value);
      lu_ent_del(ent.get(), attribute, written.get());
    }
  }
  if (!listed) return Step::Unchanged;
  if (module == Module::Shadow) lu_ent_set_id(ent.get(), LU_GIDNUMBER, kPlaceholderId);
  return lu_group_modify(ctx, ent.get(), err.out()) == TRUE ? Step::Done : Step::Failed;
}

}  // namespace libpasswd
