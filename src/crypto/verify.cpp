#include <shadow.h>
#include <errno.h>
#include <unistd.h>

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/hash.hpp"
#include "io/growing_read.hpp"
#include "frame/boundary.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

// Large enough for any hash crypt makes, terminator included. The working buffer is never
// smaller: a hash that filled it would be copied without a terminator and the comparison would
// read past its end.
constexpr long kMinWorkingSize = CRYPT_OUTPUT_SIZE;

int validate_password(const char* username, const char* password) {
  const long wanted = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> working(static_cast<std::size_t>(std::max(wanted, kMinWorkingSize)));

  if (username == nullptr || password == nullptr) return -1;

  // getspnam_r keeps the entry in a record and a buffer of this call: getspnam's are shared by
  // the whole process, and another thread's read would change the hash under the comparison.
  std::vector<char> text(kInitialEntryText);
  struct spwd record {};
  struct spwd* entry = nullptr;
  if (read_growing(text,
                   [&](char* buffer, std::size_t size) {
                     return getspnam_r(username, &record, buffer, size, &entry);
                   }) != 0 ||
      entry == nullptr) {
    return -2;
  }
  // The system library always fills the field; without one there is no setting to hash with.
  if (entry->sp_pwdp == nullptr) return -3;

  // The whole stored hash is the setting: crypt reads only its setting part, which for a
  // "$6$rounds=N$..." or a "$y$..." hash is longer than any fixed cut would keep.
  if (encrypt_password(password, entry->sp_pwdp, working.data(), static_cast<int>(working.size()),
                       HashMethod::Md5) != 0) {
    return -3;
  }
  return std::strcmp(entry->sp_pwdp, working.data()) == 0 ? 1 : 0;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_validate_password(const char* username, const char* password) noexcept {
  // Running out of memory for the working buffer leaves nothing to compare: hashing failed.
  return libpasswd::at_boundary(-3, [&] { return libpasswd::validate_password(username, password); });
}
