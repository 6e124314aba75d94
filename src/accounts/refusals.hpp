// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The refusals the account operations make before their first step, with their reports.

#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {

struct AccountLines;

// A name that no operation on an existing account takes: one that names no account of
// anybody's ("invalid user name", accounts/names.hpp), or one with ':', which would find another
// account's record and is answered as a name that is not there ("does not exist"). False once
// reported under `function` and its reason noted.
[[nodiscard]] bool accepts_account_name(const char* function, const char* name) noexcept;

// Lines of the name that libuser and the C library would take apart (a line that is no whole
// entry, AccountLines::broken): libuser may change that line, or stop at it, while logins read
// the entry after it, or none, so that an operation would report done what logins do not see. Every account operation refuses them before anything changes, for the file to be mended
// by hand ("user 'NAME' has a line in FILE that is no whole entry", PASSWD_E_DATABASE). False
// once reported.
[[nodiscard]] bool accepts_account_lines(const char* function, const char* name,
                                         const AccountLines& lines) noexcept;

// Why a password hash that an operation is to store, and to record in a history of
// `history_depth` hashes, is refused; null when it is not. An empty hash is refused apart (its
// own event). ':' and a line feed libuser refuses itself, naming the hash in its text; the history
// cannot record ',', '#' or white space (history/recordable.hpp), which no crypt hash holds; and a
// hash whose crypt cost is past the library's caps would stall every later check of it
// (crypto/hash_cost.hpp).
[[nodiscard]] const char* hash_refusal(const char* hash, int history_depth) noexcept;

// Why the password of `name` cannot be recorded in a history of `history_depth` hashes (a name
// with '#' or one that starts with white space, history/recordable.hpp); null when it can.
[[nodiscard]] const char* name_refusal(const char* name, int history_depth) noexcept;

// The refusals of a hash to store: an empty one ("empty password hash for user"), and those of
// hash_refusal, reported with the operation's own `Format`, the event of a password that could
// not be set (the name and the reason). False once reported and PASSWD_E_INVALID noted.
template <const char* Format>
[[nodiscard]] bool accepts_recordable_name(const char* function, const char* name,
                                           int history_depth) noexcept {
  const char* refusal = name_refusal(name, history_depth);
  if (refusal == nullptr) return true;
  error_event<Format>(function, name, refusal);
  return fail(PASSWD_E_INVALID, false);
}

// The same for the hash.
template <const char* Format>
[[nodiscard]] bool accepts_hash(const char* function, const char* name, const char* hash,
                                int history_depth) noexcept {
  if (hash[0] == '\0') {
    error_event<kEmptyHash>(function, name);
    return fail(PASSWD_E_INVALID, false);
  }
  const char* refusal = hash_refusal(hash, history_depth);
  if (refusal == nullptr) return true;
  error_event<Format>(function, name, refusal);
  return fail(PASSWD_E_INVALID, false);
}

}  // namespace libpasswd
