// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <shadow.h>
#include <syslog.h>

#include <cstdio>
#include <memory>

#include "io/fd_util.hpp"
#include "io/growing_read.hpp"
#include "io/record_lock.hpp"
#include "accounts/account_lock.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "platform/device_services.h"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_get_users";
constexpr char kShadowPath[] = "/etc/shadow";
constexpr char kCannotOpen[] = "Cannot open %s: %m";
constexpr char kCannotRead[] = "Cannot read %s: %m";

int get_users(passwd_shadow_record* records, int* count) {
  if (count == nullptr) return fail(PASSWD_E_INVALID, -1);
  const int capacity = *count;
  if (records == nullptr || capacity < 0) return fail(PASSWD_E_INVALID, -1);

  // Released in reverse: the shadow lock, then the file is closed, then the account lock, so
  // that no caller of the library changes an account while the list is read, and no other
  // program that honours the shadow lock does from before the open until the last entry.
  AccountLock accounts;
  if (!lock_accounts(kFn, accounts)) return -2;
  UniqueFile file;
  // The lock that glibc's lckpwdf takes, with its wait, but without its alarm and handler.
  RecordLock shadow;
  if (!shadow.take(kShadowLockPath, kShadowLockTimeoutMs)) return fail(lock_reason(errno), -2);
  file.reset(std::fopen(kShadowPath, "re"));
  if (!file) {
    syslog(LOG_ERR, kCannotOpen, kShadowPath);
    return fail(PASSWD_E_STORAGE, -2);
  }
  // fgetspent_r asks the stream for its position at every entry; a stream opened without a seek
  // does not know it and asks the kernel each time. Seeking to where it stands anyway lets it
  // keep count itself: one system call instead of one per entry.
  (void)std::fseek(file.get(), 0, SEEK_SET);

  // The entry and its texts are this call's own: fgetspent's are shared by the whole process.
  // The process's own shadow enumeration (setspent, getspent) is neither used nor disturbed.
  // After ERANGE the stream is back at the start of the entry, which is read again. ENOENT is
  // the end of the file; any other error ends the list short of it, which is no list.
  EntryText text;
  struct spwd entry {};
  int filled = 0;
  while (filled < capacity) {
    struct spwd* found = nullptr;
    const int read = read_growing(text, [&](char* buffer, std::size_t size) {
      return fgetspent_r(file.get(), &entry, buffer, size, &found);
    });
    if (read == ENOENT || (read == 0 && found == nullptr)) break;
    if (read != 0) {
      errno = read;
      syslog(LOG_ERR, kCannotRead, kShadowPath);
      return fail(read == ENOMEM ? PASSWD_E_NOMEM : PASSWD_E_STORAGE, -2);
    }
    passwd_shadow_record& record = records[filled];
    (void)strlcpy(record.name, found->sp_namp, sizeof record.name);
    (void)strlcpy(record.hash, found->sp_pwdp != nullptr ? found->sp_pwdp : "", sizeof record.hash);
    ++filled;
  }
  *count = filled;
  return 0;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_get_users(passwd_shadow_record* records, int* count) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::get_users(records, count); });
}
