// SPDX-License-Identifier: LGPL-2.1-or-later
// The folder of the password history, which the sandboxes and passwdctl's checks make or look
// at as the library uses it.
#pragma once

namespace libpasswd {

// The folder of the history file, its backup and its lock.
inline constexpr char kHistoryFolder[] = "/mnt/net_fs/mnt/config/etc";

}  // namespace libpasswd
