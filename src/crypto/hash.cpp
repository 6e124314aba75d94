#include "crypto/hash.hpp"

#include <crypt.h>
#include <errno.h>
#include <sys/random.h>

#include <cstddef>
#include <cstring>

#include "crypto/crypt_work.hpp"
#include "frame/boundary.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

// crypt's own encoding: '.', '/', the digits, the upper-case and the lower-case letters.
constexpr char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
static_assert(sizeof kSaltAlphabet - 1 == 64);
constexpr std::size_t kSaltLength = 16;
constexpr std::size_t kPrefixLength = 3;
constexpr char kMd5Prefix[] = "$1$";
constexpr char kSha512Prefix[] = "$6$";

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

// Writes the prefix, 16 salt characters and a terminating null into `setting`. Each character
// takes the low 6 bits of one random byte; 256 is a multiple of 64, so every character of the
// alphabet is equally likely. False when the random source fails: a weaker salt is no fallback.
[[nodiscard]] bool make_setting(char (&setting)[kPrefixLength + kSaltLength + 1],
                                HashMethod method) noexcept {
  unsigned char bytes[kSaltLength];
  if (!random_bytes(bytes, sizeof bytes)) return false;
  std::memcpy(setting, method == HashMethod::Md5 ? kMd5Prefix : kSha512Prefix, kPrefixLength);
  for (std::size_t i = 0; i < kSaltLength; ++i) {
    setting[kPrefixLength + i] = kSaltAlphabet[bytes[i] & 0x3f];
  }
  setting[kPrefixLength + kSaltLength] = '\0';
  return true;
}

}  // namespace

int encrypt_password(const char* password, const char* salt, char* out, int out_size,
                     HashMethod method) noexcept {
  if (password == nullptr || out == nullptr) return -1;
  // strncpy with a negative size would write far past any buffer.
  if (out_size < 0) return -1;

  char fresh[kPrefixLength + kSaltLength + 1];
  const char* setting = salt;
  if (setting == nullptr) {
    if (!make_setting(fresh, method)) return -1;
    setting = fresh;
  }

  CryptWork work;
  errno = 0;
  const char* hash = work.hash(password, setting);
  if (hash == nullptr) return -1;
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
