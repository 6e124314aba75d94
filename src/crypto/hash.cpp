// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crypto/hash.hpp"

#include <crypt.h>
#include <errno.h>
#include <sys/random.h>

#include <cstddef>
#include <cstring>

#include "crypto/crypt_work.hpp"
#include "crypto/hash_cost.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

// More than either method encodes (libcrypt 4.4 makes a full salt of 7 bytes for MD5-crypt, of
// 13 for SHA-512-crypt); a libcrypt that wanted more would make a shorter salt, which the length
// check of make_setting refuses.
constexpr std::size_t kRandomBytes = 16;

// A method's prefix and how many salt characters crypt_gensalt_rn makes of kRandomBytes for it:
// 16 for SHA-512-crypt (96 bits), 8 for MD5-crypt (48 bits; MD5-crypt keeps no more).
struct SaltRule {
  const char* prefix;
  std::size_t characters;
};
constexpr SaltRule kMd5Salt{"$1$", 8};
constexpr SaltRule kSha512Salt{"$6$", 16};
constexpr std::size_t kPrefixLength = 3;

// Fills `bytes` from the kernel's random source; false with errno set when it fails. A read
// interrupted by a signal, or cut short, goes on where it stopped.
[[nodiscard]] bool random_bytes(unsigned char* bytes, std::size_t count) noexcept {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = getrandom(bytes + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the prefix of `method` and a salt in crypt's own encoding of random bytes of our own
// (6 bits a character, every character of the alphabet equally likely) into `setting`. False
// when the random source fails or crypt makes a shorter salt than the rule: a weaker salt is
// no fallback.
[[nodiscard]] bool make_setting(char (&setting)[CRYPT_GENSALT_OUTPUT_SIZE],
                                HashMethod method) noexcept {
  const SaltRule& rule = method == HashMethod::Md5 ? kMd5Salt : kSha512Salt;
  unsigned char bytes[kRandomBytes];
  if (!random_bytes(bytes, sizeof bytes)) return false;
  // A count of 0 is the method's default: no "rounds=" part.
  const char* made = crypt_gensalt_rn(rule.prefix, 0, reinterpret_cast<const char*>(bytes),
                                      sizeof bytes, setting, sizeof setting);
  return made != nullptr && std::strlen(made) == kPrefixLength + rule.characters;
}

}  // namespace

int encrypt_password(const char* password, const char* salt, char* out, int out_size,
                     HashMethod method) noexcept {
  if (password == nullptr || out == nullptr) return fail(PASSWD_E_INVALID, -1);
  // strncpy with a negative size would write far past any buffer.
  if (out_size < 0) return fail(PASSWD_E_INVALID, -1);
  // A caller's setting whose work is past the caps is refused before crypt runs it.
  if (!is_bounded_cost(salt)) return fail(PASSWD_E_INVALID, -1);

  char fresh[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* setting = salt;
  if (setting == nullptr) {
    if (!make_setting(fresh, method)) return fail(PASSWD_E_SALT, -1);
    setting = fresh;
  }

  CryptWork work;
  errno = 0;
  const char* hash = work.hash(password, setting);
  // No area, or a setting crypt cannot use: the caller's, or (with a fresh salt, which crypt
  // always takes) none.
  if (hash == nullptr) return fail(work.made() ? PASSWD_E_INVALID : PASSWD_E_NOMEM, -1);
  std::strncpy(out, hash, static_cast<std::size_t>(out_size));
  return 0;
}

}  // namespace libpasswd

extern "C" int passwd_encrypt_password_md5(const char* password, const char* salt, char* out,
                                           int out_size) noexcept {
  return libpasswd::at_boundary(-1, [&] {
    return libpasswd::encrypt_password(password, salt, out, out_size, libpasswd::HashMethod::Md5);
  });
}

extern "C" int passwd_encrypt_password_sha512(const char* password, const char* salt, char* out,
                                              int out_size) noexcept {
  return libpasswd::at_boundary(-1, [&] {
    return libpasswd::encrypt_password(password, salt, out, out_size,
                                       libpasswd::HashMethod::Sha512);
  });
}
