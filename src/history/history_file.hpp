// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The password-history file: one line per user, "name:count:hash,hash,...", oldest hash first.
// The check reads it; recording and trimming rewrite it through SafeReplacement, under an
// exclusive lock file beside it, so that concurrent rewrites never lose each other's change.

#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>

#include <cstddef>
#include <cstring>

#include "io/file_lock.hpp"
#include "io/private_stream.hpp"
#include "io/replace_file.hpp"

namespace libpasswd {

inline constexpr char kHistoryPath[] = "/mnt/net_fs/mnt/config/etc/opasswd";
inline constexpr char kHistoryBackupPath[] = "/mnt/net_fs/mnt/config/etc/opasswd.old";
inline constexpr char kHistoryLockPath[] = "/mnt/net_fs/mnt/config/etc/opasswd.lock";
// The folder of all three, and the name a temporary file has before its six unique characters
// ("opasswd.tmp" and six, as mkstemp would make of "opasswd.tmpXXXXXX").
inline constexpr char kHistoryFolder[] = "/mnt/net_fs/mnt/config/etc";
inline constexpr char kHistoryTempPrefix[] = "opasswd.tmp";
inline constexpr size_t kTempSuffixLength = 6;
static_assert(sizeof kHistoryFolder + sizeof "opasswd" == sizeof kHistoryPath &&
                  sizeof kHistoryFolder + sizeof "opasswd.old" == sizeof kHistoryBackupPath,
              "the history file and its backup lie in the folder: their names follow its '/'");

// Written by the check and by the replacement when the history file exists but cannot be opened.
inline constexpr char kCannotOpen[] = "Cannot open %s: %m";

// ---- Reading lines ----------------------------------------------------------------------------

// The one growable buffer of an operation call, filled by getline and reused line after line.
class LineBuffer {
 public:
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data_); }

  char* data() const noexcept { return data_; }
  // Bytes of the last line read, line feed included.
  size_t length() const noexcept { return length_; }

  enum class Read { Line, End, Failed, NoMemory };
  // Reads the next line of `file`. End only at the end of the file; Failed when the stream
  // reports a read error (errno tells which), NoMemory when the buffer could not grow.
  [[nodiscard]] Read next(FILE* file) noexcept;

 private:
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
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

// ---- The line scanner ---------------------------------------------------------------------------

// Prepares a line in place: cuts it at its first '#', skips leading white space and replaces a
// final line feed by a terminator. Returns the significant text inside `line`, or null when the
// line is blank (empty, white space only or comment only). White space in front of a cut
// comment, and a carriage return in front of the line feed, stay at the end of the text.
[[nodiscard]] char* significant_text(char* line) noexcept;

// True when the significant text is a line of `user`: it starts with the exact name and a ':'.
[[nodiscard]] bool matches_user(const char* text, const char* user) noexcept;

// The same answer as matches_user on the line's significant text, for a user name that holds no
// '#' and starts with no white space (recording refuses others), read from the `length` bytes
// of the line as read, without preparing it: lets a rewrite carry the other users' lines
// through without a copy.
[[nodiscard]] bool line_may_match_user(const char* line, size_t length, const char* user) noexcept;

// ---- The entry parser ---------------------------------------------------------------------------

// One parsed line. The fields point into the line buffer and live until the next line is read.
struct HistoryEntry {
  char* user = nullptr;
  int count = 0;           // as read; out-of-range values are clamped to the 32-bit range
  char* hashes = nullptr;  // null when the line has no second ':' (not the same as empty)
};

inline constexpr int kEntryAccepted = 0;
inline constexpr int kEntryRejected = 1;

// Splits the significant text at its ':' (writing terminators into it) and reads the count as
// strtol does: leading white space and one sign are fine, anything after the digits rejects the
// line, an empty count is 0. Text after a third ':' is ignored. kEntryAccepted or kEntryRejected.
[[nodiscard]] int parse_entry(char* text, HistoryEntry& entry) noexcept;

// The number of hashes in a list as recording counts them: 0 for an absent or empty list,
// otherwise the commas plus one (so empty elements count).
[[nodiscard]] long long count_hashes(const char* hashes) noexcept;

// Drops the oldest hashes of `hashes` while `count` is above `depth`, one per comma at most,
// and lowers `count` to `depth`. The work is bounded by the list, not by the count. Returns the
// rest of the list (a suffix of it); `hashes` may be null.
[[nodiscard]] char* cut_oldest(char* hashes, long long& count, int depth) noexcept;

// ---- The safe replacement ----------------------------------------------------------------------

// Replaces the history file through ReplaceFile: a temporary file beside it with the old file's
// mode, owner and group (0600 and root for a new file) from before its first byte, synced and
// renamed into place, the folder synced after; the replaced version stays under the backup
// name. The lock file is held from before the old file is opened until the object is gone.
// Every failure is written to the system log here; a replacement that is not committed is
// abandoned by the destructor, which closes both streams and removes the temporary file.
class SafeReplacement {
 public:
  SafeReplacement() = default;
  SafeReplacement(const SafeReplacement&) = delete;
  SafeReplacement& operator=(const SafeReplacement&) = delete;

  enum class Missing { Create, Stop };
  enum class Opened { Ready, NoHistory, Failed };
  // Ready: out() takes the new content and old_file() is the current file, or null when there
  // is none yet (with Missing::Create). NoHistory: there is no history file and `missing` was
  // Stop; nothing was created. Failed: logged; nothing is left behind.
  [[nodiscard]] Opened open(Missing missing) noexcept;

  FILE* old_file() const noexcept { return file_.old_file(); }
  FILE* out() const noexcept { return file_.out(); }

  // Closes the old file, flushes, syncs and closes the new one, makes the backup, renames the
  // new file into place and syncs the folder. 0, or -1 (logged); before the rename the history
  // file is as it was.
  [[nodiscard]] int commit() noexcept;

 private:
  // Declared first so that it is released last, after the temporary file is gone.
  FileLock lock_;
  ReplaceFile file_;
};

// What a rewrite returns when reading the old file stopped short of its end: -1 for a read
// error (logged), -2 when the block could not grow, -1 (not logged) when the kept lines could
// not be written.
[[nodiscard]] int rewrite_read_failure(BlockLines::Read read) noexcept;

// A growable copy of one line, terminated, for the scanner and the parser to write into.
class LineCopy {
 public:
  LineCopy() = default;
  LineCopy(const LineCopy&) = delete;
  LineCopy& operator=(const LineCopy&) = delete;
  ~LineCopy() { free(data_); }
  // The `length` bytes at `line` and a terminator; null without memory.
  [[nodiscard]] char* assign(const char* line, size_t length) noexcept {
    if (capacity_ < length + 1) {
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

// The result of a rewrite (recording or trimming) as it is, with its reason noted:
// PASSWD_E_HISTORY_FILE for -1, PASSWD_E_NOMEM for -2.
[[nodiscard]] int note_rewrite_result(int result) noexcept;

// Removes the history file and its backup, under the history lock (and what killed rewrites
// left), and syncs the folder. 0, also when the folder does not exist; -1 (logged) when the
// lock cannot be taken, a file that exists cannot be removed or the folder cannot be synced.
[[nodiscard]] int remove_history() noexcept;

// Removes the temporary files ("opasswd.tmp" and six characters) of rewrites that were killed
// before their rename. Only for a holder of the history lock: no running rewrite has one then.
void remove_stale_temporaries() noexcept;

}  // namespace libpasswd
