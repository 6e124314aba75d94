// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <shadow.h>


#include "crypto/crypt_work.hpp"
#include "io/growing_read.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

int validate_password(const char* username, const char* password) {
  if (username == nullptr || password == nullptr) return fail(PASSWD_E_INVALID, -1);

  // getspnam_r keeps the entry in a record and a buffer of this call: getspnam's are shared by
  // the whole process, and another thread's read would change the hash under the comparison.
  EntryText text;
  struct spwd record {};
  struct spwd* entry = nullptr;
  const int rc = read_growing(text, [&](char* buffer, std::size_t size) {
    return getspnam_r(username, &record, buffer, size, &entry);
  });
  if (rc != 0 || entry == nullptr) {
    if (rc == ENOMEM) return fail(PASSWD_E_NOMEM, -2);
    return fail(read_failed(rc) ? PASSWD_E_STORAGE : PASSWD_E_NO_USER, -2);
  }
  // The system library always fills the field; without one there is no setting to hash with.
  if (entry->sp_pwdp == nullptr) return fail(PASSWD_E_NO_PASSWORD, -3);

  // The whole stored hash is the setting: crypt reads only its setting part, which for a
  // "$6$rounds=N$..." or a "$y$..." hash is longer than any fixed cut would keep.
  CryptWork work;
  switch (work.matches(password, entry->sp_pwdp)) {
    case CryptWork::Match::Same: return 1;
    case CryptWork::Match::Different: return 0;
    case CryptWork::Match::NoHash: break;
  }
  // The stored field is no setting crypt can use: a lock or disable mark, or nothing.
  return fail(work.made() ? PASSWD_E_NO_PASSWORD : PASSWD_E_NOMEM, -3);
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_validate_password(const char* username, const char* password) noexcept {
  // Running out of memory for the entry's buffer leaves nothing to compare: hashing failed.
  return libpasswd::at_boundary(-3, [&] { return libpasswd::validate_password(username, password); });
}
