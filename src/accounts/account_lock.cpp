// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_lock.hpp"

#include <errno.h>

#include "log/error_text.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kLockFailed[] = "%%%s-%s-%s: <%s> cannot lock the account database: %s";

}  // namespace

passwd_error lock_reason(int error) noexcept {
  return error == EAGAIN || error == EWOULDBLOCK ? PASSWD_E_BUSY : PASSWD_E_STORAGE;
}

void report_lock_failure(const char* function, int error) noexcept {
  note_failure(lock_reason(error));
  error_event<kLockFailed>(function, [error] { return ErrorText(error); });
}

bool lock_accounts(const char* function, AccountLock& lock) noexcept {
  if (lock.acquire()) return true;
  report_lock_failure(function, errno);
  return false;
}

}  // namespace libpasswd
