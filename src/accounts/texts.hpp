// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Event texts that an operation sends both from its own steps and from the mends that run beside
// them under its name (accounts/mends.hpp).

namespace libpasswd {

// Creation: libuser refused the account, or what stood in its way could not be removed.
inline constexpr char kAddFailed[] = "%%%s-%s-%s: <%s> account creation failed: %s";

// Deletion: the account's groups could not be had, a group could not be written, the home could
// not be removed.
inline constexpr char kGroupQueryFailed[] =
    "%%%s-%s-%s: <%s> error looking up for groups of user '%s': %s";
inline constexpr char kGroupNotWritten[] =
    "%%%s-%s-%s: <%s> can't delete user '%s' from group '%s': %s";
inline constexpr char kNamelessGroupNotWritten[] =
    "%%%s-%s-%s: <%s> can't delete user '%s' from group with gid '%jd': %s";
inline constexpr char kHomeNotRemoved[] =
    "%%%s-%s-%s: <%s> error removing home directory for user '%s': %s";

}  // namespace libpasswd
