// SPDX-License-Identifier: LGPL-2.1-or-later
#include "privilege/priv_level.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>  // memrchr
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <new>
#include <vector>

#include "io/fd_util.hpp"
#include "io/file_lock.hpp"
#include "privilege/priv_file.hpp"
#include "privilege/priv_scan.hpp"
#include "io/private_stream.hpp"
#include "io/replace_file.hpp"
#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "log/report.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kPrivFolder[] = "/etc";
constexpr char kPrivName[] = "users_priv_lvl";
// A fixed name: the lock below keeps two rewrites from sharing it.
constexpr char kPrivTempName[] = "users_priv_lvl.tmp";
constexpr char kPrivTemp[] = "/etc/users_priv_lvl.tmp";
constexpr char kPrivLock[] = "/etc/users_priv_lvl.lock";
constexpr char kLineFormat[] = "%s:%d\n";
constexpr mode_t kPrivMode = 0644;
// The rewrite's first block: the lines of 100,000 accounts go through in a dozen reads.
constexpr size_t kPrivBlock = size_t{128} * 1024;

constexpr char kAppendFn[] = "passwd_add_user_priv_lvl";
constexpr int kSiteAppend = 236;

// What the system log says when a change of the file fails, with the system's error: the
// events of the account operations that run it say only that the level was not changed.
constexpr char kCannotStat[] = "Cannot stat %s: %m";
constexpr char kCannotLock[] = "Cannot lock %s: %m";
constexpr char kCannotOpen[] = "Cannot open %s: %m";
constexpr char kCannotCreate[] = "Cannot create %s: %m";
constexpr char kCannotRead[] = "Cannot read %s: %m";
constexpr char kCannotWrite[] = "Cannot write %s: %m";
constexpr char kCannotSync[] = "Cannot sync %s: %m";
constexpr char kCannotClose[] = "Cannot close %s: %m";
constexpr char kCannotRename[] = "Cannot rename %s to %s: %m";
constexpr char kCannotRemove[] = "Cannot remove %s: %m";
constexpr char kNoMemory[] = "Cannot rewrite %s: %m";
constexpr char kNoColon[] = "Cannot rewrite %s: a line has no ':'";
constexpr char kCannotAppend[] = "Cannot append to %s: %m";
constexpr char kCannotCutBack[] = "Cannot cut %s back to %lld bytes: %m";

// Every new privilege-level file, whether a rewrite or the append makes it: 0644 from before
// its first byte, whatever the caller's umask, owned by the caller.
ReplaceOptions priv_options(bool read_old) noexcept {
  ReplaceOptions options;
  options.name = kPrivName;
  options.temp = kPrivTempName;
  options.fixed_temp = true;
  options.mode = kPrivMode;
  options.read_old = read_old;
  // The rewrite reads and writes whole blocks itself.
  options.buffer_old = false;
  options.buffer_out = false;
  // A symbolic link in the file's place is neither followed nor replaced, by the rewrite as by
  // the append: both fail on it.
  options.follow_old = false;
  return options;
}

// The line "username:priv_lvl", with a line feed in front when `feed_first`: one buffer, so
// that it reaches the file in one write. Null without memory.
std::unique_ptr<char[]> format_line(const char* username, int priv_lvl, bool feed_first,
                                    size_t& length) noexcept {
  const int n = snprintf(nullptr, 0, kLineFormat, username, priv_lvl);
  if (n < 0) return nullptr;
  length = static_cast<size_t>(n) + (feed_first ? 1 : 0);
  std::unique_ptr<char[]> line(new (std::nothrow) char[length + 1]);
  if (!line) return fail(PASSWD_E_NOMEM, nullptr);
  if (feed_first) line[0] = '\n';
  (void)snprintf(line.get() + (feed_first ? 1 : 0), static_cast<size_t>(n) + 1, kLineFormat,
                 username, priv_lvl);
  return line;
}

// Logs the step of a replacement of the file that failed, with its errno; -1.
int replace_failed(const ReplaceFailure& failure) noexcept {
  errno = failure.saved_errno;
  switch (failure.step) {
    case ReplaceStep::OpenOld: syslog(LOG_ERR, kCannotOpen, kPrivFile); break;
    case ReplaceStep::Stat: syslog(LOG_ERR, kCannotStat, kPrivFile); break;
    case ReplaceStep::CloseOld: syslog(LOG_ERR, kCannotClose, kPrivFile); break;
    case ReplaceStep::Sync: syslog(LOG_ERR, kCannotSync, kPrivTemp); break;
    case ReplaceStep::CloseTemp: syslog(LOG_ERR, kCannotClose, kPrivTemp); break;
    case ReplaceStep::Rename: syslog(LOG_ERR, kCannotRename, kPrivTemp, kPrivFile); break;
    case ReplaceStep::Remove: syslog(LOG_ERR, kCannotRemove, kPrivFile); break;
    case ReplaceStep::SyncFolder: syslog(LOG_ERR, kCannotSync, kPrivFolder); break;
    // The temporary file: made, given its mode and owner, given a stream.
    default: syslog(LOG_ERR, kCannotCreate, kPrivTemp); break;
  }
  return -1;
}

// Memory ran out: logged, PASSWD_E_NOMEM noted; -1.
int no_memory() noexcept {
  errno = ENOMEM;
  syslog(LOG_ERR, kNoMemory, kPrivFile);
  return fail(PASSWD_E_NOMEM, -1);
}

// The append could not take back what it wrote: a piece of its line may stay in the file.
void cut_back_failed(off_t size) noexcept {
  syslog(LOG_ERR, kCannotCutBack, kPrivFile, static_cast<long long>(size));
}

// The append when there is no file yet: the whole new file, made as a rewrite makes one, so
// that it holds the line or does not exist. 0 or -1.
int create_with_line(const char* username, int priv_lvl) noexcept {
  ReplaceFile file;
  if (file.open(kPrivFolder, -1, priv_options(false), ReplaceFile::Missing::Create) !=
      ReplaceFile::Opened::Ready) {
    report_null(kAppendFn, kSiteAppend, "priv_file");
    return -1;
  }
  if (fprintf(file.out(), kLineFormat, username, priv_lvl) < 0) {
    syslog(LOG_ERR, kCannotWrite, kPrivTemp);
    return -1;
  }
  return file.commit() ? 0 : replace_failed(file.failure());
}

// The result of a change of the file as it is, with PASSWD_E_PRIV_FILE noted for -1 (unless
// a reason, such as PASSWD_E_NOMEM, was noted before).
int noted(int result) noexcept {
  if (result != 0) note_failure(PASSWD_E_PRIV_FILE);
  return result;
}

// change_user_priv_lvl for a user that is not null.
int rewrite_levels(const char* user, int level) noexcept {
  // Without a file there is nothing to change, and nothing is made, the lock file neither.
  // A file that is there but cannot be reached is a failure, not "nothing to do".
  // A symbolic link is there too: the rewrite fails on it.
  struct stat st;
  if (lstat(kPrivFile, &st) != 0) {
    if (errno == ENOENT) return 0;
    syslog(LOG_ERR, kCannotStat, kPrivFile);
    return -1;
  }

  // Held from before the old file is opened until after the rename, so that no other rewrite
  // or append works on a version this one is about to replace. Released last.
  FileLock lock;
  if (!lock.acquire(kPrivLock)) {
    syslog(LOG_ERR, kCannotLock, kPrivLock);
    return -1;
  }
  ReplaceFile file;
  switch (file.open(kPrivFolder, -1, priv_options(true), ReplaceFile::Missing::Stop)) {
    case ReplaceFile::Opened::Missing: return 0;
    case ReplaceFile::Opened::Failed: return replace_failed(file.failure());
    case ReplaceFile::Opened::Ready: break;
  }
  FILE* const in = file.old_file();
  // Written through the descriptor, as the runs are large: the stream only syncs and closes.
  const int out = fileno(file.out());

  const size_t user_length = strlen(user);
  // The line that replaces each of the account's.
  size_t replacement_length = 0;
  const std::unique_ptr<char[]> replacement =
      level >= 0 ? format_line(user, level, false, replacement_length) : nullptr;
  if (level >= 0 && !replacement) return no_memory();
  // The file a block at a time, each block cut after its last line feed: the lines of other
  // accounts go out byte for byte, the runs between the account's lines in one write each. A
  // line longer than the block grows it.
  std::vector<char> block;
  try {
    block.resize(kPrivBlock);
  } catch (...) {
    return no_memory();
  }
  size_t end = 0;  // the bytes read and not yet handled
  bool at_end = false;
  // The first write that failed, with its errno; nothing is written after it.
  bool failed = false;
  int write_error = 0;
  // Every line that stays writes a byte at least: without one written, no line is left.
  size_t written = 0;
  const auto write = [&](const char* data, size_t length) noexcept {
    if (!failed && !write_all(out, data, length)) {
      failed = true;
      write_error = errno;
    }
    written += length;
  };
  for (;;) {
    if (!at_end) {
      if (end == block.size()) {
        try {
          block.resize(block.size() * 2);
        } catch (...) {
          return no_memory();
        }
      }
      // Straight from the descriptor: nothing has been read through the stream, and a read
      // of the whole free part of the block costs one call.
      const ssize_t n = read(fileno(in), block.data() + end, block.size() - end);
      if (n < 0) {
        if (errno == EINTR) continue;
        // A read error is not the end of the file.
        syslog(LOG_ERR, kCannotRead, kPrivFile);
        return -1;
      }
      if (n == 0) at_end = true;
      end += static_cast<size_t>(n);
    }
    const auto* last_feed =
        end > 0 ? static_cast<const char*>(memrchr(block.data(), '\n', end)) : nullptr;
    const size_t whole = at_end                 ? end
                         : last_feed != nullptr ? static_cast<size_t>(last_feed - block.data()) + 1
                                                : 0;
    if (whole > 0) {
      const char* const data = block.data();
      size_t run = 0;  // lines of other accounts from here on are not written yet
      const bool named = scan_priv_lines(data, whole, user, user_length,
                                         [&](size_t line, size_t line_end) noexcept {
                                           write(data + run, line - run);
                                           run = line_end;
                                           if (level >= 0)
                                             write(replacement.get(), replacement_length);
                                         });
      // A line without ':' (a blank one too): the file is not ours to guess at.
      if (!named) {
        syslog(LOG_ERR, kNoColon, kPrivFile);
        return -1;
      }
      write(data + run, whole - run);
      if (failed) {
        errno = write_error;
        syslog(LOG_ERR, kCannotWrite, kPrivTemp);
        return -1;
      }
      memmove(block.data(), data + whole, end - whole);
      end -= whole;
    }
    if (at_end) break;
  }

  // The account had the only lines, or the file had none: no file remains.
  if (written == 0) return file.commit_removal() ? 0 : replace_failed(file.failure());
  return file.commit() ? 0 : replace_failed(file.failure());
}

// remove_stale_priv_lvl, before its reason is noted.
int remove_stale_levels(const char* user) noexcept {
  const UniqueFd file(open(kPrivFile, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return 0;
    syslog(LOG_ERR, kCannotOpen, kPrivFile);
    return -1;
  }
  // Read whole: the file is a few bytes a line.
  std::string text;
  char block[16 * 1024];
  for (;;) {
    const ssize_t n = read(file.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      syslog(LOG_ERR, kCannotRead, kPrivFile);
      return -1;
    }
    if (n == 0) break;
    try {
      text.append(block, static_cast<size_t>(n));
    } catch (...) {
      return no_memory();
    }
  }
  const size_t length = std::strlen(user);
  for (size_t at = 0; at < text.size();) {
    const size_t feed = text.find('\n', at);
    const size_t end = feed == std::string::npos ? text.size() : feed;
    if (end - at > length && text.compare(at, length, user) == 0 && text[at + length] == ':') {
      return change_user_priv_lvl(user, -1);
    }
    at = end + 1;
  }
  return 0;
}

// passwd_add_user_priv_lvl for a username that is not null, before its reason is noted.
int append_level(const char* username, int priv_lvl) noexcept {
  // The same lock as the rewrite: an append while a rewrite runs would be lost in its rename.
  FileLock lock;
  if (!lock.acquire(kPrivLock)) {
    report_null(kAppendFn, kSiteAppend, "priv_file");
    return -1;
  }
  // What a killed rewrite left; no rewrite runs while the lock is held.
  (void)unlink(kPrivTemp);
  // Not through a symbolic link (ELOOP), dangling or not, as the rewrite does not read one.
  UniqueFd file(open(kPrivFile, O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0) {
    if (errno == ENOENT) return create_with_line(username, priv_lvl);
    report_null(kAppendFn, kSiteAppend, "priv_file");
    return -1;
  }
  struct stat before;
  if (fstat(file.get(), &before) != 0) {
    syslog(LOG_ERR, kCannotStat, kPrivFile);
    return -1;
  }
  // A last line without a line feed would run into the new one ("alice:1bob:5").
  char last = '\n';
  if (before.st_size > 0 && pread(file.get(), &last, 1, before.st_size - 1) != 1) {
    syslog(LOG_ERR, kCannotRead, kPrivFile);
    return -1;
  }

  size_t length = 0;
  const std::unique_ptr<char[]> line = format_line(username, priv_lvl, last != '\n', length);
  if (!line) return no_memory();
  // On the disk before the call returns; on any error the file gets back the size it had, so
  // that no piece of a line stays to run into the next one appended. An existing file keeps
  // its permission bits.
  if (!write_all(file.get(), line.get(), length) || fsync(file.get()) != 0) {
    syslog(LOG_ERR, kCannotAppend, kPrivFile);
    if (ftruncate(file.get(), before.st_size) != 0) cut_back_failed(before.st_size);
    return -1;
  }
  if (!file.close_checked()) {
    syslog(LOG_ERR, kCannotAppend, kPrivFile);
    if (truncate(kPrivFile, before.st_size) != 0) cut_back_failed(before.st_size);
    return -1;
  }
  return 0;
}

}  // namespace

int change_user_priv_lvl(const char* user, int level) noexcept {
  if (user == nullptr) return fail(PASSWD_E_INVALID, -1);
  return noted(rewrite_levels(user, level));
}

int remove_stale_priv_lvl(const char* user) noexcept { return noted(remove_stale_levels(user)); }

int passwd_add_user_priv_lvl(const char* username, int priv_lvl) noexcept {
  if (username == nullptr) return fail(PASSWD_E_INVALID, -1);
  return noted(append_level(username, priv_lvl));
}

}  // namespace libpasswd

extern "C" int passwd_change_user_priv_lvl(const char* user, int level) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::change_user_priv_lvl(user, level); });
}
