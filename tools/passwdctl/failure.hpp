// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// How passwdctl ends: its exit statuses, and the failure a subcommand throws when it cannot go
// on, which main() turns into the one error line and the status.

#include <string>

namespace passwdctl {

inline constexpr char kProgram[] = "passwdctl";

// Exit statuses: 0, 1 and 2, and from 3 up one for each reason of the library (passwdctl(8)).
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;     // a negative answer: no match, in the history, not met
inline constexpr int kExitUsage = 2;  // bad usage or bad input; nothing was done
// The status of a failure for `reason`, a code of enum passwd_error: 2 + the code, so
// PASSWD_E_INVALID is 3 and PASSWD_E_PARTIAL 19. A value that is no code (the library gives
// none for a failure) is kExitNo.
[[nodiscard]] int reason_status(int reason);

// A subcommand ends with this when it cannot go on; main() prints "passwdctl: CMD: message" as
// the one line on standard error (and, with --json, the reason on standard output) and exits
// with `status`.
struct Failure {
  int status;
  std::string message;
  int reason = 0;  // the reason of a failure, 0 for a negative answer and for bad usage
};

// The operation failed for `reason`, the library's (passwd_last_error()) or, for what the tool
// finds itself, the one of the same meaning.
[[noreturn]] void fail(int reason, std::string message);
// The answer is "no" (kExitNo).
[[noreturn]] void answer_no(std::string message);
[[noreturn]] void bad_input(std::string message);  // kExitUsage

}  // namespace passwdctl
