// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <crypt.h>

#include <memory>

namespace libpasswd {

// crypt's working area, of one call alone: crypt_rn keeps its state and its result here rather
// than in a buffer shared by the whole process, so threads never see each other's hash. The
// area holds state derived from the password: it is wiped before it is freed, on every path.
class CryptWork {
 public:
  CryptWork() noexcept = default;
  CryptWork(const CryptWork&) = delete;
  CryptWork& operator=(const CryptWork&) = delete;

  // The hash of `password` with `setting` (a stored hash will do: crypt reads only its setting
  // part), held in the area until the next call. Null when there is none: no memory for the
  // area, or a setting crypt cannot use. The area is made on the first call.
  [[nodiscard]] const char* hash(const char* password, const char* setting) noexcept;

  enum class Match { Same, Different, NoHash };

  // Whether `password` hashes to `stored`, with `stored` itself as the setting; NoHash when
  // hash() has none. The two hashes are compared in a time that does not depend on where they
  // first differ.
  [[nodiscard]] Match matches(const char* password, const char* stored) noexcept;

  // Whether the area is made: after a null hash() or a NoHash, false when memory ran out, true
  // when the setting was of no use.
  [[nodiscard]] bool made() const noexcept { return data_ != nullptr; }

 private:
  struct Wipe {
    void operator()(crypt_data* data) const noexcept;
  };
  std::unique_ptr<crypt_data, Wipe> data_;
};

}  // namespace libpasswd
