// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_lock.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/error_text.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"

namespace libpasswd {
namespace {

constexpr char kLockFailed[] = "%%%s-%s-%s: <%s> cannot lock the account database: %s";

}  // namespace

AccountLock::~AccountLock() {
  const int fd = lock_.holder_fd();
  // A byte left (the file system refused) only costs the next call a look for leftovers.
  if (fd >= 0 && ftruncate(fd, 0) != 0) return;
}

bool AccountLock::acquire() noexcept {
  if (!lock_.acquire(kAccountLockPath)) return false;
  const int fd = lock_.holder_fd();
  struct stat st;
  after_cut_off_ = fstat(fd, &st) == 0 && st.st_size > 0;
  // Under way; emptied on the way out. A write that fails (a full /etc) leaves a cut-off call
  // unseen: its leftovers then go with the next call that finds a sign of them.
  const ssize_t written = pwrite(fd, "1", 1, 0);
  static_cast<void>(written);
  return true;
}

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
