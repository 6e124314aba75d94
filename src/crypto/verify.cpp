#include <shadow.h>
#include <errno.h>
#include <unistd.h>

#include <crypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/hash.hpp"
#include "frame/boundary.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

// Large enough for any hash crypt makes, terminator included. The working buffer is never
// smaller: a hash that filled it would be copied without a terminator and the comparison would
// read past its end.
constexpr long kMinWorkingSize = CRYPT_OUTPUT_SIZE;
// What getspnam_r gets first; an entry whose texts need more makes the buffer grow.
constexpr std::size_t kInitialTextSize = 4096;

int validate_password(const char* username, const char* password) {
  const long wanted = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> working(static_cast<std::size_t>(std::max(wanted, kMinWorkingSize)));

  if (username == nullptr || password == nullptr) return -1;

  // getspnam_r keeps the entry in a record and a buffer of this call: getspnam's are shared by
  // the whole process, and another thread's read would change the hash under the comparison.
  std::vector<char> text(kInitialTextSize);
  struct spwd record {};
  const struct spwd* entry = nullptr;
  for (;;) {
    struct spwd* found = nullptr;
    const int rc = getspnam_r(username, &record, text.data(), text.size(), &found);
    if (rc == ERANGE) {
      text.resize(text.size() * 2);
      continue;
    }
    entry = rc == 0 ? found : nullptr;
    break;
  }
  if (entry == nullptr) return -2;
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
