// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Where the password-history file lies: one line per user, "name:count:hash,hash,...", oldest
// hash first. The check reads it; recording and trimming rewrite it through HistoryReplacement
// (history/history_replacement.hpp).

#include <cstddef>

namespace libpasswd {

inline constexpr char kHistoryPath[] = "/mnt/net_fs/mnt/config/etc/opasswd";
inline constexpr char kHistoryBackupPath[] = "/mnt/net_fs/mnt/config/etc/opasswd.old";
inline constexpr char kHistoryLockPath[] = "/mnt/net_fs/mnt/config/etc/opasswd.lock";
// The folder of all three, and the name a temporary file has before its six unique characters
// ("opasswd.tmp" and six, as mkstemp would make of "opasswd.tmpXXXXXX").
inline constexpr char kHistoryFolder[] = "/mnt/net_fs/mnt/config/etc";
inline constexpr char kHistoryTempPrefix[] = "opasswd.tmp";
inline constexpr size_t kTempSuffixLength = 6;
static_assert(sizeof kHistoryFolder + sizeof "opasswd" == sizeof kHistoryPath &&
                  sizeof kHistoryFolder + sizeof "opasswd.old" == sizeof kHistoryBackupPath,
              "the history file and its backup lie in the folder: their names follow its '/'");

// Written by the check and by the replacement when the history file exists but cannot be opened.
inline constexpr char kCannotOpen[] = "Cannot open %s: %m";

}  // namespace libpasswd
