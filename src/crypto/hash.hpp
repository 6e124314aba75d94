// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// The setting prefix of a fresh salt: "$1$" for MD5-crypt, "$6$" for SHA-512-crypt.
enum class HashMethod { Md5, Sha512 };

// Hashes `password` with the complete setting `salt` (a stored hash string will do: crypt
// reads only its setting part), or, for a null `salt`, with a fresh salt behind the prefix of
// `method` (16 characters for SHA-512-crypt; for MD5-crypt the 8 it keeps). Copies the hash
// into `out` with strncpy semantics over `out_size` bytes. 0, or -1 with `out` untouched when
// there is no hash (an unusable setting, one whose work is past the caps of is_bounded_cost, a
// failed random source, a negative `out_size`).
[[nodiscard]] int encrypt_password(const char* password, const char* salt, char* out,
                                   int out_size, HashMethod method) noexcept;

}  // namespace libpasswd
