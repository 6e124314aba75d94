// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The floor of account creation and deletion: the libuser calls that the library makes for a
// new operator account (with a home directory, "admin" as its only group, no history and no
// privilege level) and for its deletion, in the same order, with nothing of the library around
// them: no argument checks, events, roll-back, home-folder probes, ownership pass, history or
// privilege-level steps. Both return 0, or -1 after printing what libuser said.

namespace bench {

// Where a bare creation spends its time, so that libuser's choice of a free user id
// (lu_user_default) can be told apart from the rest.
enum class CreatePhase { Start, Lookups, Defaults, Add, Home, SetPass, Admin, End, Count };
const char* phase_name(CreatePhase phase);

struct CreatePhases {
  double ns[static_cast<int>(CreatePhase::Count)] = {};
};

// Creates `name` with the hash `encrypted`; adds each phase's time to `phases` when given.
int floor_create(const char* name, const char* encrypted, CreatePhases* phases = nullptr);
int floor_delete(const char* name);

}  // namespace bench
