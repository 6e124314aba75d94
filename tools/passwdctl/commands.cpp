// SPDX-License-Identifier: LGPL-2.1-or-later
// The table of passwdctl's subcommands: name, one-line summary for the tool's --help, the
// subcommand's own --help text and its handler, in the order the tool's --help lists them. The
// handlers are in one file a family (commands.hpp).
#include <vector>

#include "commands.hpp"

namespace passwdctl {

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"add-user", "create an operator account (or update it)", kAddUserHelp, add_user},
      {"delete-user", "delete an account with its home, groups and privilege level", kDeleteUserHelp,
       delete_user},
      {"set-password", "give an account a new password, checked against its history",
       kSetPasswordHelp, set_password},
      {"lock", "lock an account", kLockHelp, lock},
      {"unlock", "unlock an account", kUnlockHelp, unlock},
      {"add-to-group", "add an account to a group", kAddToGroupHelp, add_to_group},
      {"aging", "set the last-change day and the lifetime of a password", kAgingHelp, aging},
      {"history", "check, record or trim the password history", kHistoryHelp, history},
      {"hash", "hash a password with MD5-crypt or SHA-512-crypt", kHashHelp, hash},
      {"verify", "check a password against the shadow file", kVerifyHelp, verify},
      {"priv", "change or remove the privilege level of an account", kPrivHelp, priv},
      {"list", "list the accounts of the shadow file", kListHelp, list},
      {"show", "show one account", kShowHelp, show},
      {"encrypt", "encrypt standard input with the buffer cipher", kEncryptHelp, encrypt},
      {"decrypt", "decrypt standard input with the buffer cipher", kDecryptHelp, decrypt},
      {"check", "examine what the library needs of this system", kCheckHelp, check},
      {"shell", "run a shell or a command inside the sandbox", kShellHelp, shell},
  };
  return table;
}

}  // namespace passwdctl
