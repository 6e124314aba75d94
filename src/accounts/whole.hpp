// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "accounts/account_files.hpp"
#include "accounts/account_lock.hpp"
#include "accounts/libuser.hpp"

namespace libpasswd {

// Shared texts of the operations that complete half an account.
inline constexpr char kShadowNotAdded[] =
    "%%%s-%s-%s: <%s> user '%s' has no shadow entry, and none could be added: %s";

// The steps every operation on one existing account starts with, once `files` has begun: refuse
// a name with ':' (no account has one), open the context, make the entity and look the account
// up by name. An account with a passwd line alone gets its shadow line first and is looked up
// again, so that nothing is ever written into /etc/passwd in its place; a shadow line alone is no
// account. False once a step failed and was reported under the operation's function (the
// initialising error, the entity's diagnostic at `entity_site`, "does not exist", or the shadow
// line that could not be added); the caller then returns -1 and its owners release what was
// acquired.
[[nodiscard]] bool open_whole_account(AccountFiles& files, int entity_site, const char* user,
                                      Context& ctx, Entity& ent, ErrorSlot& err) noexcept;

// What an operation on one existing account holds, released in reverse: slot, entity, context,
// the account files' contexts and lock, and last the account lock.
struct WholeAccountCall {
  WholeAccountCall(const char* function, int site) noexcept
      : files(function, site), entity_site(site) {}

  // Takes the account lock, begins the account files and opens the whole account `user`. False
  // once reported under the operation's function; the caller then returns -1.
  [[nodiscard]] bool open(const char* user) noexcept;

  AccountLock lock;
  AccountFiles files;
  Context ctx;
  Entity ent;
  ErrorSlot err;
  const int entity_site;
};

}  // namespace libpasswd
