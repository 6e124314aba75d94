// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The private mount namespace the test binaries run in: /etc is an overlay whose changes live
// in a tmpfs, /mnt is a tmpfs of its own. Nothing a test writes below them reaches the machine.

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace sandbox {

// Enters the namespace; called by main() before any thread exists. Returns false (and says
// why on stderr) when it cannot, in which case the tests that need it skip.
bool enter();

// True when this process runs in a mount namespace of its own with the overlay on /etc.
bool inside_private_namespace();

// Why enter() failed, for skip messages.
const std::string& unavailable_reason();

// True when PASSWD_REQUIRE_SANDBOX=1: a test that needs the sandbox then fails where it cannot
// have it, instead of skipping (scripts/test sets it, so that no suite passes by skipping).
bool required();

// Fresh /etc overlay and /mnt, then the base fixture: passwd, shadow, group, gshadow with root,
// nogroup (65534), admin (1000), staff (50, member alice) and the accounts alice (1001) and
// bob (1002); libuser.conf with the files and shadow modules; /etc/skel; an empty
// /mnt/net_fs/mnt/config/etc.
void reset();

// Files.
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
void remove_tree(const std::string& path);

// The shadow entry's password field of `user` ("" when absent), and its whole line.
std::string shadow_field(const std::string& user, int index = 1);
// Replaces (or appends) the shadow line of `user`.
void set_shadow_line(const std::string& user, const std::string& line);
// The line of `name` in /etc/passwd, /etc/group or /etc/gshadow ("" when absent).
std::string line_of(const std::string& path, const std::string& name);

// Runs shadow-utils' read-only consistency checks on the sandboxed files; "" when clean,
// otherwise their output.
std::string consistency_problems();

// The library's own files, as the sandbox holds them.
inline constexpr char kHistoryFolder[] = "/mnt/net_fs/mnt/config/etc";
inline constexpr char kHistory[] = "/mnt/net_fs/mnt/config/etc/opasswd";
inline constexpr char kHistoryBackup[] = "/mnt/net_fs/mnt/config/etc/opasswd.old";
inline constexpr char kHistoryLock[] = "/mnt/net_fs/mnt/config/etc/opasswd.lock";
inline constexpr char kPriv[] = "/etc/users_priv_lvl";
inline constexpr char kPrivTemp[] = "/etc/users_priv_lvl.tmp";
inline constexpr char kPrivLock[] = "/etc/users_priv_lvl.lock";

// Known password and hashes of the fixture.
inline constexpr char kAlicePassword[] = "alice-pw";
extern const char* const kAliceHash;  // SHA-512-crypt of kAlicePassword
inline constexpr char kBobPassword[] = "bob-pw";
extern const char* const kBobHash;  // MD5-crypt of kBobPassword

}  // namespace sandbox
