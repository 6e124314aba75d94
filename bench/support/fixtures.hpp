// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The files the benchmarks run against, written inside the sandbox. Every account fixture is
// what the library itself would have made: operator accounts "op00000", "op00001", ... with
// consecutive user ids from 1000 (libuser's first id here), primary group "nogroup", a home
// below /mnt/config/home, the device's shell, and membership in "admin".

#include <string>

namespace bench {

// The account that creation benchmarks add and deletion benchmarks remove again.
inline constexpr char kNewAccount[] = "newop";
// The password of every hash below.
inline constexpr char kPassword[] = "operator-pw";
// Hashes recorded per user in a history fixture.
inline constexpr int kHistoryDepth = 5;

// "op%05d".
std::string account_name(int index);

// SHA-512-crypt hashes of kPassword with distinct 16-character salts, made once.
const std::string& sha512_hash(int index);

// reset_base(), then passwd, shadow, group and gshadow with root, nobody, the groups nogroup and
// admin, and `accounts` operator accounts.
void write_accounts(int accounts);

// reset_base() and a small account database, then the history file with `users` lines of
// kHistoryDepth hashes each.
void write_history(int users);

// reset_base() and a small account database, then /etc/users_priv_lvl with `users` lines.
void write_priv(int users);

// reset_base() and an account database whose shadow file has `entries` entries.
void write_shadow(int entries);

}  // namespace bench
