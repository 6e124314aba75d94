// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/refusals.hpp"

#include <cstring>

#include "accounts/account_lines.hpp"
#include "accounts/names.hpp"
#include "crypto/hash_cost.hpp"
#include "history/recordable.hpp"

namespace libpasswd {
namespace {

// libuser's own words for a hash it would not store; the hash itself is never logged.
constexpr char kNotAllowed[] = "`:' and `\\n' not allowed in encrypted password";
constexpr char kNotRecordable[] =
    "`,', `#' and white space not allowed in encrypted password";
constexpr char kNameNotRecordable[] = "the password history cannot record this name";
// One crypt of it would take longer than any login check should (crypto/hash_cost.hpp).
constexpr char kTooCostly[] = "encrypted password over the cost limit";
constexpr char kBrokenLine[] = "%%%s-%s-%s: <%s> user '%s' has a line in %s that is no whole entry";

}  // namespace

bool accepts_account_name(const char* function, const char* name) noexcept {
  if (is_refused_name(name)) {
    error_event<kInvalidName>(function, name);
    return fail(PASSWD_E_INVALID, false);
  }
  if (!is_colon_free(name)) {
    error_event<kUserMissing>(function, name);
    return fail(PASSWD_E_NO_USER, false);
  }
  return true;
}

bool accepts_account_lines(const char* function, const char* name,
                           const AccountLines& lines) noexcept {
  if (lines.broken == nullptr) return true;
  error_event<kBrokenLine>(function, name, lines.broken);
  return fail(PASSWD_E_DATABASE, false);
}

const char* name_refusal(const char* name, int history_depth) noexcept {
  return history_depth > 0 && !is_recordable_user(name) ? kNameNotRecordable : nullptr;
}

const char* hash_refusal(const char* hash, int history_depth) noexcept {
  if (std::strpbrk(hash, ":\n") != nullptr) return kNotAllowed;
  if (history_depth > 0 && !is_recordable_hash(hash)) return kNotRecordable;
  if (!is_bounded_cost(hash)) return kTooCostly;
  return nullptr;
}

}  // namespace libpasswd
