// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <string>

namespace passwdctl {

// Moves this process into a private mount namespace whose /etc is an overlay over the machine's
// /etc, with its changes kept in DIR/etc-upper, and whose /mnt is DIR/mnt. The first use of a
// folder prepares it (libuser.conf for the files and shadow modules, the groups "nogroup" and
// "admin", the folder of the password history). Must run before any thread exists and before
// anything reads the account files. Ends the program with a clear message when it cannot.
// Returns the folder's canonical path.
std::string enter_sandbox(const std::string& dir);

}  // namespace passwdctl
