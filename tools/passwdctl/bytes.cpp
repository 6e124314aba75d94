// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bytes.hpp"

#include <errno.h>
#include <string.h>  // explicit_bzero
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "failure.hpp"
#include "io/fd_util.hpp"
#include "libpasswd.h"

namespace passwdctl {

// Keeps bytes in a growable heap block that is wiped before it is freed, and carries them in from
// standard input and out to standard output. read_all_stdin gathers chunks through append, which
// may move the block, so a pointer from data() holds only until the next append.
Bytes::Bytes(size_t size) {
  if (size == 0) return;
  data_ = static_cast<unsigned char*>(std::calloc(size, 1));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = capacity_ = size;
}

Bytes::~Bytes() {
  // Covers the whole capacity, and explicit_bzero is not optimised away as a memset before free
  // could be.
  if (data_ != nullptr) explicit_bzero(data_, capacity_);
  std::free(data_);
}

void Bytes::append(const unsigned char* bytes, size_t n) {
  // With 10 bytes held at capacity 10, appending 20 doubles it to 20, then 40.
  if (size_ + n > capacity_) {
    // Grown by hand rather than realloc: the old block is wiped before it is given back.
    size_t capacity = capacity_ == 0 ? 4096 : capacity_;
    while (capacity < size_ + n) capacity *= 2;
    auto* bigger = static_cast<unsigned char*>(std::malloc(capacity));
    if (bigger == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) {
      std::memcpy(bigger, data_, size_);
      explicit_bzero(data_, capacity_);
      std::free(data_);
    }
    data_ = bigger;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

void read_all_stdin(Bytes& out, size_t limit) {
  unsigned char chunk[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      explicit_bzero(chunk, sizeof chunk);
      fail(PASSWD_E_STORAGE, std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    // Tested before append, so input that brings out to exactly limit passes and one byte more is
    // refused.
    if (out.size() + static_cast<size_t>(n) > limit) {
      explicit_bzero(chunk, sizeof chunk);
      bad_input("standard input is longer than " + std::to_string(limit) + " bytes");
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
}

void write_all_stdout(const unsigned char* bytes, size_t n) {
  if (!libpasswd::write_all(STDOUT_FILENO, bytes, n)) {
    fail(PASSWD_E_STORAGE, std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

}  // namespace passwdctl
