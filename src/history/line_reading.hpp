// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The buffers the history operations read lines into: the check's line by line, the rewrites'
// a block at a time, and a terminated copy of one line.

#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>

namespace libpasswd {

// The one growable buffer of an operation call, filled by getline and reused line after line.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data_); }

  // The last line read, terminated, its line feed included.
  char* data() const noexcept { return data_; }

  enum class Read { Line, End, Failed, NoMemory };
  // Reads the next line of `file`. End only at the end of the file; Failed when the stream
  // reports a read error (errno tells which), NoMemory when the buffer could not grow.
  [[nodiscard]] Read next(FILE* file) noexcept;

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

// Whole lines of an old file a block at a time, for the rewrites: a line is handed out where it
// lies in the block, not copied, so that a rewrite can pass runs of lines it keeps unchanged
// straight from the block to its output. A line longer than the block grows it.
class BlockLines {
 public:
  // WriteFailed: writing the kept lines failed (errno set).
  enum class Read { Line, End, Failed, NoMemory, WriteFailed };

  explicit BlockLines(FILE* file) noexcept : file_(file) {}
  BlockLines(const BlockLines&) = delete;
  BlockLines& operator=(const BlockLines&) = delete;
  ~BlockLines() { free(data_); }

  // The next line: length() bytes at line(), its line feed included (the last line of a file may
  // have none). The bytes stay as they are until the next call; the byte after them can be read.
  // Lines kept so far may be written (with `write`, which returns whether it wrote them all)
  // before the block moves. Failed when reading fails (errno set), NoMemory when the block
  // cannot grow.
  template <class Write>
  [[nodiscard]] Read next(Write&& write) noexcept {
    begin_ = next_;
    for (;;) {
      const auto* feed = end_ > begin_
                             ? static_cast<const char*>(memchr(data_ + begin_, '\n', end_ - begin_))
                             : nullptr;
      if (feed != nullptr || (at_end_ && begin_ < end_)) {
        length_ =
            feed != nullptr ? static_cast<size_t>(feed - (data_ + begin_)) + 1 : end_ - begin_;
        next_ = begin_ + length_;
        return Read::Line;
      }
      if (at_end_) return Read::End;
      // The line goes on beyond what was read: what is kept goes out, the line moves to the front.
      if (!flush(write)) return Read::WriteFailed;
      const Read read = refill();
      if (read != Read::Line) return read;
    }
  }

  const char* line() const noexcept { return data_ + begin_; }
  size_t length() const noexcept { return length_; }

  // The current line is written as it was read, with the kept lines right before it in one
  // write; a line that is not kept ends the run, so its caller flushes before writing its own.
  template <class Write>
  [[nodiscard]] bool keep(Write&& write) noexcept {
    if (run_end_ != begin_ && !flush(write)) return false;
    if (run_end_ != begin_) run_begin_ = begin_;
    run_end_ = next_;
    return true;
  }

  // Writes the kept lines not written yet.
  template <class Write>
  [[nodiscard]] bool flush(Write&& write) noexcept {
    const size_t n = run_end_ - run_begin_;
    const bool written = n == 0 || write(data_ + run_begin_, n);
    run_begin_ = run_end_ = next_;
    return written;
  }

 private:
  // Moves the current line to the front and reads more after it: Line, End never (at_end_ is
  // set instead), Failed (errno set) or NoMemory.
  [[nodiscard]] Read refill() noexcept;

  FILE* file_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t end_ = 0;    // bytes read into data_; data_[end_] is a terminator
  size_t begin_ = 0;  // the current line
  size_t length_ = 0;
  size_t next_ = 0;       // where the next line starts
  size_t run_begin_ = 0;  // kept lines not yet written
  size_t run_end_ = 0;
  bool at_end_ = false;
};

// A growable copy of one line, terminated, for the scanner and the parser to write into.
class LineCopy {
 public:
  LineCopy() = default;
  LineCopy(const LineCopy&) = delete;
  LineCopy& operator=(const LineCopy&) = delete;
  ~LineCopy() { free(data_); }
  // The `length` bytes at `line` and a terminator; null without memory.
  [[nodiscard]] char* assign(const char* line, size_t length) noexcept {
    if (length >= capacity_) {  // it needs length + 1 bytes, the terminator too
      auto* data = static_cast<char*>(realloc(data_, length + 1));
      if (data == nullptr) return nullptr;
      data_ = data;
      capacity_ = length + 1;
    }
    memcpy(data_, line, length);
    data_[length] = '\0';
    return data_;
  }

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace libpasswd
