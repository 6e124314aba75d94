// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The subcommands of passwdctl, one exported operation of the library each, in one file a family.
// Each gives its handler and its --help text; the table in commands.cpp names them, orders them
// for the tool's --help and gives each its one-line summary.

#include <vector>

#include "invocation.hpp"

namespace passwdctl {

// The subcommands, in the table of commands.cpp.
struct Command {
  const char* name;
  const char* summary;  // one line for the tool's --help
  const char* help;     // the subcommand's --help text
  int (*run)(Invocation&);
};
const std::vector<Command>& commands();

// Accounts (commands_accounts.cpp).
extern const char kAddUserHelp[];
extern const char kDeleteUserHelp[];
extern const char kSetPasswordHelp[];
extern const char kLockHelp[];
extern const char kUnlockHelp[];
extern const char kAddToGroupHelp[];
extern const char kAgingHelp[];
extern const char kPrivHelp[];
int add_user(Invocation& inv);
int delete_user(Invocation& inv);
int set_password(Invocation& inv);
int lock(Invocation& inv);
int unlock(Invocation& inv);
int add_to_group(Invocation& inv);
int aging(Invocation& inv);
int priv(Invocation& inv);

// The password history (commands_history.cpp).
extern const char kHistoryHelp[];
int history(Invocation& inv);

// Hashes, password checks and the buffer cipher (commands_crypto.cpp).
extern const char kHashHelp[];
extern const char kVerifyHelp[];
extern const char kEncryptHelp[];
extern const char kDecryptHelp[];
int hash(Invocation& inv);
int verify(Invocation& inv);
int encrypt(Invocation& inv);
int decrypt(Invocation& inv);

// Reading the accounts (commands_queries.cpp).
extern const char kListHelp[];
extern const char kShowHelp[];
int list(Invocation& inv);
int show(Invocation& inv);

// The target's prerequisites (commands_check.cpp).
extern const char kCheckHelp[];
int check(Invocation& inv);

// A shell in the sandbox (commands_shell.cpp).
extern const char kShellHelp[];
int shell(Invocation& inv);

}  // namespace passwdctl
