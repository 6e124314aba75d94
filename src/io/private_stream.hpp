// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <stdio.h>
#include <stdio_ext.h>

#include <cstddef>
#include <memory>
#include <new>

namespace libpasswd {

// The buffer size of the streams a rewrite reads and writes.
inline constexpr size_t kStreamBuffer = size_t{64} * 1024;

// The buffer of one stream that only the calling operation uses, from its opening to its
// closing. Declared before the stream it serves, so that it outlives it. The stream gets
// kStreamBuffer bytes instead of stdio's page, so that copying a file line by line costs few
// system calls (lines are still read one at a time into the operation's own line buffer), and
// no lock per call, since no other thread can see it. Without memory it keeps stdio's own.
class StreamBuffer {
 public:
  StreamBuffer() = default;
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Right after the stream is opened, before any input or output on it.
  void attach(FILE* stream) noexcept {
    if (!data_) data_.reset(new (std::nothrow) char[kStreamBuffer]);
    if (data_) (void)setvbuf(stream, data_.get(), _IOFBF, kStreamBuffer);
    (void)__fsetlocking(stream, FSETLOCKING_BYCALLER);
  }

 private:
  std::unique_ptr<char[]> data_;
};

}  // namespace libpasswd
