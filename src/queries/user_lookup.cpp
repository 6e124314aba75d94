// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "io/growing_read.hpp"
#include "frame/boundary.hpp"
#include "log/printable.hpp"
#include "frame/reason.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kFn[] = "passwd_user_lookup";
constexpr char kNoMemory[] = "<%s> failed to allocate memory for passwd entry!";

void free_record(struct passwd* user) noexcept {
  if (user == nullptr) return;
  std::free(user->pw_name);
  std::free(user->pw_gecos);
  std::free(user->pw_dir);
  std::free(user->pw_shell);
  std::free(user);
}

struct FreeRecord {
  void operator()(struct passwd* user) const noexcept { free_record(user); }
};
using Record = std::unique_ptr<struct passwd, FreeRecord>;

// The caller's copy of `entry`, or null when memory runs out; then nothing is left behind.
Record copy_record(const struct passwd& entry) noexcept {
  Record user(static_cast<struct passwd*>(std::malloc(sizeof(struct passwd))));
  if (!user) return nullptr;
  // Every text is null first, so that a copy that fails leaves a record free_record can take.
  *user = {};
  user->pw_uid = entry.pw_uid;
  user->pw_gid = entry.pw_gid;
  user->pw_passwd = nullptr;  // the password field is never handed out
  user->pw_name = strdup(entry.pw_name);
  user->pw_gecos = strdup(entry.pw_gecos);
  user->pw_dir = strdup(entry.pw_dir);
  user->pw_shell = strdup(entry.pw_shell);
  if (user->pw_name == nullptr || user->pw_gecos == nullptr || user->pw_dir == nullptr ||
      user->pw_shell == nullptr) {
    return nullptr;
  }
  return user;
}

struct passwd* user_lookup(const char* username) {
  if (username == nullptr) return fail(PASSWD_E_INVALID, nullptr);
  // getpwnam_r fills a record and a text buffer of this call only: no enumeration or buffer is
  // shared with other threads, so lookups may run in any thread at any time. It gives the
  // first entry whose name is exactly `username`.
  // An entry that does not fit, this one or one read before it, starts the search again.
  EntryText text;
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = read_growing(text, [&](char* buffer, std::size_t size) {
    return getpwnam_r(username, &entry, buffer, size, &found);
  });
  if (rc != 0 || found == nullptr) {
    if (rc == ENOMEM) return fail(PASSWD_E_NOMEM, nullptr);
    return fail(read_failed(rc) ? PASSWD_E_STORAGE : PASSWD_E_NO_USER, nullptr);
  }
  Record user = copy_record(entry);
  if (!user) {
    log_error<kNoMemory>(kFn);
    return fail(PASSWD_E_NOMEM, nullptr);
  }
  return user.release();
}

}  // namespace
}  // namespace libpasswd

extern "C" struct passwd* passwd_user_lookup(const char* username) noexcept {
  return libpasswd::at_boundary<struct passwd*>(nullptr, [&] { return libpasswd::user_lookup(username); });
}

extern "C" void passwd_user_free(struct passwd* user) noexcept {
  (void)libpasswd::at_boundary(0, [&] {
    libpasswd::free_record(user);
    return 0;
  });
}
