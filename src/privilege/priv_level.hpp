// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// Each of the three notes the reason of its failure (frame/reason.hpp): PASSWD_E_INVALID for a
// null name, PASSWD_E_NOMEM when memory ran out, PASSWD_E_PRIV_FILE for the rest. Each writes
// the cause of a failure to the system log (LOG_ERR), with the file and the system's error
// ("Cannot read /etc/users_priv_lvl: Is a directory"), or a line without ':' that stops a
// rewrite; the account operations' events say only that the level was not changed. The
// append's file that cannot be opened is its diagnostic check instead.

// Appends the line "username:priv_lvl" to /etc/users_priv_lvl, after a line feed when the last
// line has none, and syncs it; a missing file is made whole with that one line and mode 0644.
// Serialised with the rewrite by the lock file beside it. 0 when the whole line reached the
// disk; -1 when the file cannot be opened or the line not written, in which case the file is
// left as it was.
//
// Not exported, despite its prefix: it is a step of account creation, which runs it only once
// the account exists and rolls the account back when it fails; a host that appended a level
// itself would give one to a name without an account, or a second one to an account that has
// one. Hosts change levels with passwd_change_user_priv_lvl. The version script names each
// exported function (src/libpasswd.exports), so the prefix alone exports nothing. The name
// stays, as its diagnostic check reports under it.
int passwd_add_user_priv_lvl(const char* username, int priv_lvl) noexcept;

// Rewrites /etc/users_priv_lvl with every line of `user` set to `level`, or removed for a level
// below 0; a file left without lines is removed. Nothing to do, and 0, without a file. 0 or -1.
// The operation behind the exported passwd_change_user_priv_lvl, which deletion runs too.
[[nodiscard]] int change_user_priv_lvl(const char* user, int level) noexcept;

// Removes the lines of `user` when the file has any, as the rewrite with a level below 0 does;
// a file without a line of `user` is left as it is (not rewritten). For a new account, which
// never starts with a level that an earlier account of its name left. 0 or -1.
[[nodiscard]] int remove_stale_priv_lvl(const char* user) noexcept;

}  // namespace libpasswd
