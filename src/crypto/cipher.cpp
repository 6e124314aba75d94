// SPDX-License-Identifier: LGPL-2.1-or-later
// OpenSSL 3 marks the DES interface deprecated; the cipher is defined as DES in CFB-64 under a
// fixed key and IV, so this file, and only this one, keeps using it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

// What one call keeps on its stack. The key copy and the schedule made from it are wiped
// before the call returns, on every path; the IV copy, which the cipher advances, too.
class DesState {
 public:
  DesState() noexcept {
    std::memcpy(key_, pk, sizeof key_);
    std::memcpy(iv_, pi, sizeof iv_);
  }
  DesState(const DesState&) = delete;
  DesState& operator=(const DesState&) = delete;
  ~DesState() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(iv_, sizeof iv_);
    OPENSSL_cleanse(&schedule_, sizeof schedule_);
  }

  // Fixes the parity of the key copy (pk need not have it right) and makes the schedule.
  // False for a key that DES_set_key_checked refuses: a weak or semi-weak key, such as the
  // all-zero key of a build without a configured key.
  [[nodiscard]] bool make_schedule() noexcept {
    DES_set_odd_parity(&key_);
    return DES_set_key_checked(&key_, &schedule_) == 0;
  }

  void run(const unsigned char* in, unsigned char* out, long length, int direction) noexcept {
    int position = 0;  // every call starts at the beginning of the key stream
    DES_cfb64_encrypt(in, out, length, &schedule_, &iv_, &position, direction);
  }

 private:
  DES_cblock key_;
  DES_cblock iv_;
  DES_key_schedule schedule_{};
};

int des_apply(const unsigned char* in, unsigned char* out, long length, int direction) noexcept {
  // DES_cfb64_encrypt counts a negative length down without end, writing as it goes.
  if (length < 0) return fail(PASSWD_E_INVALID, -1);
  // Nothing is read or written for a length of 0, so only then may the buffers be missing.
  if (length > 0 && (in == nullptr || out == nullptr)) return fail(PASSWD_E_INVALID, -1);
  DesState state;
  if (!state.make_schedule()) return fail(PASSWD_E_KEY, -1);
  state.run(in, out, length, direction);
  return 0;
}

}  // namespace
}  // namespace libpasswd

extern "C" int passwd_des_encrypt(const unsigned char* in, unsigned char* out,
                                  long length) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::des_apply(in, out, length, DES_ENCRYPT); });
}

extern "C" int passwd_des_decrypt(const unsigned char* in, unsigned char* out,
                                  long length) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::des_apply(in, out, length, DES_DECRYPT); });
}
