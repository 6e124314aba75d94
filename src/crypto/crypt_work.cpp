// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crypto/crypt_work.hpp"

#include <cstring>
#include <new>

#include <openssl/crypto.h>

namespace libpasswd {

void CryptWork::Wipe::operator()(crypt_data* data) const noexcept {
  OPENSSL_cleanse(data, sizeof *data);
  delete data;
}

const char* CryptWork::hash(const char* password, const char* setting) noexcept {
  // A fresh area must start zeroed.
  if (!data_) data_.reset(new (std::nothrow) crypt_data{});
  if (!data_) return nullptr;
  // crypt_rn answers null for a setting it cannot use, where crypt would hand back a failure
  // token ("*0", "*1") as if it were a hash. A result that starts with '*' is a failure token,
  // never a hash, whatever the crypt.
  const char* result = crypt_rn(password, setting, data_.get(), sizeof *data_);
  if (result == nullptr || result[0] == '*') return nullptr;
  return result;
}

CryptWork::Match CryptWork::matches(const char* password, const char* stored) noexcept {
  const char* result = hash(password, stored);
  if (result == nullptr) return Match::NoHash;
  // The lengths are no secret: crypt makes hashes of one length per setting.
  const std::size_t length = std::strlen(result);
  if (length != std::strlen(stored)) return Match::Different;
  return CRYPTO_memcmp(result, stored, length) == 0 ? Match::Same : Match::Different;
}

}  // namespace libpasswd
