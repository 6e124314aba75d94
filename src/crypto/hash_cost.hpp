// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// True when crypt's work for `hash` (a whole crypt hash, or a setting: prefix, parameters and salt) stays within the library's caps.
//
// The caps, one per method whose work a setting can raise, are listed with their measured times
// in docs/crypto.md. Each parameter is read as crypt reads it, digit by digit and without
// overflow; a parameter that is missing, cut short or given twice is refused. Lock marks ("!")
// in front are skipped: unlocking leaves the hash behind them. MD5-crypt, DES, bigcrypt and NT
// have a fixed cost; a text that is no setting crypt takes, and a null `hash`, cost nothing
// (crypt refuses them at once). A method that this libcrypt runs and the check cannot read is
// refused.
[[nodiscard]] bool is_bounded_cost(const char* hash) noexcept;

}  // namespace libpasswd
