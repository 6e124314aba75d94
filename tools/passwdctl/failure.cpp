// SPDX-License-Identifier: LGPL-2.1-or-later
#include "failure.hpp"

#include <utility>

#include "libpasswd.h"

namespace passwdctl {

// Without the range check, reason 0 would come out as 2, the status of bad usage; both it and a
// code past PASSWD_E_PARTIAL give kExitNo.
int reason_status(int reason) {
  return reason > PASSWD_E_NONE && reason <= PASSWD_E_PARTIAL ? kExitUsage + reason : kExitNo;
}

void fail(int reason, std::string message) {
  throw Failure{reason_status(reason), std::move(message), reason};
}

void answer_no(std::string message) { throw Failure{kExitNo, std::move(message)}; }

void bad_input(std::string message) { throw Failure{kExitUsage, std::move(message)}; }

}  // namespace passwdctl
