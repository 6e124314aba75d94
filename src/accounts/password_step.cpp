// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/password_step.hpp"

#include <time.h>

#include <cstring>

#include "frame/reason.hpp"

namespace libpasswd {
namespace {

// libuser's own words for a hash it would not store; the hash itself is never logged.
constexpr char kNotAllowed[] = "`:' and `\\n' not allowed in encrypted password";
constexpr char kNoShadowLine[] = "the account has no shadow entry";
constexpr char kNoPasswdLine[] = "the account has no passwd entry";

// The shadow marker of a passwd line: the password is in the shadow file.
constexpr char kShadowMarker[] = "x";

// Today, in days since 1 January 1970 (UTC), as libuser counts the day of the last change.
long today() noexcept {
  const time_t now = time(nullptr);
  return now == static_cast<time_t>(-1) ? -1 : static_cast<long>(now / (24 * 60 * 60));
}

bool is_shadow_marker(const char* field, const char* name) noexcept {
  if (field == nullptr) return false;
  if (std::strcmp(field, kShadowMarker) == 0) return true;
  // "##name", which pam_unix reads as the marker too.
  return std::strncmp(field, "##", 2) == 0 && std::strcmp(field + 2, name) == 0;
}

}  // namespace

namespace password_detail {

Step store(AccountFiles& files, lu_ent* ent, const char* name, const char* hash, ErrorSlot& err,
           const char*& reason) noexcept {
  // libuser would refuse such a text with the text in its message.
  if (std::strpbrk(hash, ":\n") != nullptr) {
    reason = kNotAllowed;
    note_failure(PASSWD_E_INVALID);
    return Step::Failed;
  }
  const long day = today();
  Step step = change_user_line(files, Module::Shadow, name, [&](lu_ent* line) noexcept {
    lu_ent_set_string(line, LU_SHADOWPASSWORD, hash);
    lu_ent_set_long(line, LU_SHADOWLASTCHANGE, day);
  }, err);
  if (step == Step::Missing) reason = kNoShadowLine;
  if (step != Step::Done) return step;
  if (is_shadow_marker(lu_ent_get_first_string(ent, LU_USERPASSWORD), name)) return Step::Done;
  step = change_user_line(files, Module::Files, name, [](lu_ent* line) noexcept {
    lu_ent_set_string(line, LU_USERPASSWORD, kShadowMarker);
  }, err);
  if (step == Step::Missing) reason = kNoPasswdLine;
  return step;
}

}  // namespace password_detail
}  // namespace libpasswd
