// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The floor of account creation, deletion, password change and aging: exactly the libuser calls
// that the library's operation makes, in the same order, in one context opened with libuser's
// own configuration (a new operator account with a home directory, "admin" as its only group,
// no history and no privilege level; its deletion; a new hash for an account; new aging values
// for an account), with nothing of the library around them: no argument checks, events,
// roll-back, locks, reading of the account files for half accounts, scan of /proc, home-folder
// probes, ownership pass, syncs of home folders' parents, history or privilege-level steps.
// Each makes one fsync of /etc, the least that makes the renames of libuser's last file survive
// a power cut, where the operation makes its own. Each returns 0, or -1 after printing what
// libuser said.

namespace bench {

// Where a bare creation spends its time, so that libuser's choice of a free user id
// (lu_user_default) can be told apart from the rest.
enum class CreatePhase { Start, Lookups, Defaults, Add, Home, SetPass, Admin, Sync, End, Count };
const char* phase_name(CreatePhase phase);

struct CreatePhases {
  double ns[static_cast<int>(CreatePhase::Count)] = {};
};

// Creates `name` with the hash `encrypted`; adds each phase's time to `phases` when given.
int floor_create(const char* name, const char* encrypted, CreatePhases* phases = nullptr);
int floor_delete(const char* name);
// Stores the hash `encrypted` as the password of the existing account `name`.
int floor_set_password(const char* name, const char* encrypted);
// Sets the last change (sp_lstchg) and the lifetime (sp_max) of the existing account `name`.
int floor_set_aging(const char* name, long last_change, long lifetime);

}  // namespace bench
