// SPDX-License-Identifier: LGPL-2.1-or-later
// OpenSSL 3 marks the DES interface deprecated; the cipher is defined as DES in CFB-64 under a
// fixed key and IV, so this file, and only this one, keeps using it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <dlfcn.h>
#include <link.h>
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "libpasswd.h"

extern "C" {
// pk and pi as the library defines them (crypto/des_key.cpp.in), bound at link time.
extern unsigned char passwd_own_pk[8] __attribute__((visibility("hidden")));
extern unsigned char passwd_own_pi[8] __attribute__((visibility("hidden")));
}

namespace libpasswd {
namespace {

// Where the host's writes of pk or pi through the header's declarations land: the library's own
// object, or the program's copy of it. A program compiled without position-independent data
// access gets a copy of the object at start-up (a copy relocation); its code reads and writes
// that copy, and the dynamic linker binds every other use of the name to it. A host's own global
// of the same name (`double pi` in any of its files) is bound the same way, but it carries no
// version of the library: the search by version passes it by, and the library keeps its own.
// A copy lives in the program itself, the first object loaded.
const unsigned char* host_view(unsigned char* own, const char* name) noexcept {
  void* const found = dlvsym(RTLD_DEFAULT, name, PASSWD_SYMBOL_VERSION);
  if (found == nullptr || found == own) return own;
  Dl_info info{};
  void* object = nullptr;
  if (dladdr1(found, &info, &object, RTLD_DL_LINKMAP) == 0 || object == nullptr ||
      static_cast<const link_map*>(object)->l_prev != nullptr) {
    return own;
  }
  return static_cast<const unsigned char*>(found);
}

// Found once: copies are made when the program starts, and a program that dlopen()s the library
// has none.
struct CipherObjects {
  const unsigned char* key;
  const unsigned char* iv;
};
const CipherObjects& cipher_objects() noexcept {
  static const CipherObjects objects{host_view(passwd_own_pk, "pk"),
                                     host_view(passwd_own_pi, "pi")};
  return objects;
}

// What one call keeps on its stack. The key copy and the schedule made from it are wiped
// before the call returns, on every path; the IV copy, which the cipher advances, too.
class DesState {
 public:
  DesState() noexcept {
    std::memcpy(key_, cipher_objects().key, sizeof key_);
    std::memcpy(iv_, cipher_objects().iv, sizeof iv_);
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
