// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Standard input, whole, into a buffer that is wiped when it goes away; and the reverse.

#include <cstddef>

namespace passwdctl {

class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(size_t size);
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes();
  unsigned char* data() { return data_; }
  size_t size() const { return size_; }
  void append(const unsigned char* bytes, size_t n);

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

void read_all_stdin(Bytes& out, size_t limit);
void write_all_stdout(const unsigned char* bytes, size_t n);

}  // namespace passwdctl
