#pragma once

#include "frame/libuser.hpp"

namespace libpasswd {

// The steps every operation on one existing account starts with: refuse a name with ':' (no
// account has one), open the context, make the entity, look the account up by name. False once
// a step failed and was reported under `function` (the initialising error, the entity's
// diagnostic at `entity_site`, or "does not exist"); the caller then returns -1 and its owners release what was acquired.
[[nodiscard]] bool open_account(const char* function, int entity_site, const char* user,
                                Context& ctx, Entity& ent, ErrorSlot& err) noexcept;

}  // namespace libpasswd
