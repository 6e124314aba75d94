// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the fuzzers of the account operations share: the account files and the library's own
// files as lines, the checks that an operation on one name left every other name alone, and
// the setting up of libuser in the private namespace.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline constexpr char kHomeBase[] = "/mnt/config/home";
inline constexpr char kPrivFile[] = "/etc/users_priv_lvl";

// The lines of `path` with their line feeds; nothing for a file that is not there.
std::vector<std::string> lines_of(const char* path);

// The lines without their line feeds.
std::vector<std::string> without_line_feeds(std::vector<std::string> lines);
// Whether `a` and `b` hold the same lines, but that a last line without a line feed may have
// gained one (libuser writes every line it keeps with one).
bool same_lines(const std::vector<std::string>& a, const std::vector<std::string>& b);

// "line N was '...' and is '...'" for the first line that differs, for a failure's message.
std::string first_difference(const std::vector<std::string>& was,
                             const std::vector<std::string>& is);

// The lines whose first field is not `name`.
std::vector<std::string> others(const std::vector<std::string>& lines, const std::string& name);

// A member list split at its commas; nothing for an empty list.
std::vector<std::string> split_members(const std::string& list);

// The account files, the history and the privilege-level file, as lines.
struct AccountState {
  std::vector<std::string> passwd, shadow, group, gshadow, history, priv;
};
AccountState read_account_state();

// Every passwd, shadow, history and privilege-level line of another name than `name` is as it
// was, in order (a last line without a line feed may gain one).
void check_other_lines(const AccountState& before, const AccountState& after,
                       const std::string& name);

// Both group files: every line kept, each with its name, id (as a number) and password, and its
// members (and, in gshadow, its administrators) other than `name` as they were, in order; an
// empty member and a second mention of one do not count, and a member is read after the white
// space before it. A gshadow list that differed from /etc/group's may become /etc/group's (the
// library aligns them before and after it writes a group). `name` joins no group but those of
// `joinable`, and becomes no administrator.
void check_groups(const AccountState& before, const AccountState& after, const std::string& name,
                  const std::vector<std::string>& joinable);

// Whether `name` is a member of the line `line` of a group file (the members' field `field`).
bool lists_member(const std::string& line, int field, const std::string& name);

// Below /etc nothing changed but the account files, their backups, the shadow lock, the account
// lock and the privilege-level files (and the files of prepare_libuser).
void check_etc_changes();

// Writes the four account files (and removes their backups and a stale privilege temporary).
void write_account_files(std::string_view passwd, std::string_view shadow, std::string_view group,
                         std::string_view gshadow);

// Writes the sandboxes' libuser.conf (new accounts from uid 61000), a skeleton and an nsswitch.conf that reads the accounts
// from the files alone into the namespace's /etc; from LLVMFuzzerInitialize, after
// enter_private_namespace.
void prepare_libuser();

// The fixture of the account targets laid anew: the four account files as given, alice's and
// bob's privilege levels (3 and 5) and history lines, nothing else in the history folder, and the
// homes' base folder made anew below /mnt/config with bob's home (uid 1002) and its .profile.
void reset_account_fixture(std::string_view passwd, std::string_view shadow,
                           std::string_view group, std::string_view gshadow);

}  // namespace fuzz
