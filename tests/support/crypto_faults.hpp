// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Doubles for the system calls that hashing, enumeration and lookup depend on. Each forwards to
// the real function unless a test made it fail:
//   rec::arm("getrandom", {.code = EIO})  the next getrandom fails with that errno (default EIO)
//   rec::arm("crypt_gensalt_rn")          the next crypt_gensalt_rn makes no setting (EINVAL)
//   rec::arm("short_salt")                the next setting it makes lacks its last character
//   rec::arm("crypt_token")               the next crypt_rn answers the failure token "*0"
//   rec::arm("getspnam_r", {.code = ENOMEM})  the next shadow lookup answers that code
//   rec::arm("getpwnam_r", {.code = ENOMEM})  the next account lookup answers that code
//   fail_strdup_of("/home/alice")         the next strdup of exactly this text runs out of memory

#include <string>
#include <vector>

namespace crypto_faults {

// The shadow calls in order: "setspent", "fgetspent_r", ..., also "lckpwdf" and "ulckpwdf".
std::vector<std::string>& shadow_calls();

// For each stream the enumeration read entries from, in order: whether its descriptor is closed
// on exec (one entry per fgetspent_r call).
std::vector<bool>& shadow_stream_cloexec();

// While on, each fgetspent_r asks another process whether the lock of /etc/.pwd.lock is held,
// and records the answer (the listing's own lock counts: it is asked from a child).
void probe_shadow_lock(bool on);
std::vector<bool>& shadow_lock_during_reads();

void fail_strdup_of(const std::string& text);

// Clears the call log and the pending strdup failure.
void reset();

}  // namespace crypto_faults
