#include "files/priv_level.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "files/file_lock.hpp"
#include "files/private_stream.hpp"
#include "frame/boundary.hpp"
#include "frame/report.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kPrivFile[] = "/etc/users_priv_lvl";
// A fixed name: the lock below keeps two rewrites from sharing it.
constexpr char kPrivTemp[] = "/etc/users_priv_lvl.tmp";
constexpr char kPrivLock[] = "/etc/users_priv_lvl.lock";
constexpr char kLineFormat[] = "%s:%d\n";
constexpr mode_t kPrivMode = 0644;

constexpr char kAppendFn[] = "passwd_add_user_priv_lvl";
constexpr int kSiteAppend = 236;

struct CloseFile {
  void operator()(FILE* file) const noexcept { (void)fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

// Closes the stream and tells whether everything written to it reached the file.
[[nodiscard]] bool close_checked(File& file) noexcept { return fclose(file.release()) == 0; }

// Removes the temporary file when the rewrite ends without putting it in place.
struct TemporaryFile {
  bool committed = false;
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!committed) (void)unlink(kPrivTemp);
  }
};

// Gives the file back the size it had before a failed append: a piece of a line left at its
// end would run into the next line appended.
void undo_append(bool existed, off_t old_size) noexcept {
  if (!existed) {
    (void)unlink(kPrivFile);
  } else if (old_size >= 0) {
    (void)truncate(kPrivFile, old_size);
  }
}

int change_user_priv_lvl(const char* user, int level) noexcept {
  if (user == nullptr) return -1;
  // Without a file there is nothing to change, and nothing is made, the lock file neither.
  if (access(kPrivFile, F_OK) != 0) return 0;

  // Held from before the old file is opened until after the rename, so that no other rewrite
  // or append works on a version this one is about to replace. Released last.
  FileLock lock;
  if (!lock.acquire(kPrivLock)) return -1;
  // Read a block at a time below: the stream needs no buffer of its own beyond stdio's.
  File in(fopen(kPrivFile, "re"));
  if (!in) return 0;

  // Declared ahead of the stream, so the stream is closed before the file is removed.
  TemporaryFile temporary;
  StreamBuffer out_buffer;
  File out(fopen(kPrivTemp, "we"));
  if (!out) return -1;
  out_buffer.attach(out.get());

  const size_t user_length = strlen(user);
  // Whole lines, however long, a block of the file at a time: a line of another account is
  // carried through byte for byte, and a run of such lines goes out in one write.
  std::vector<char> block;
  try {
    block.resize(kStreamBuffer);
  } catch (...) {
    return -1;
  }
  size_t begin = 0;  // the next line starts here
  size_t end = 0;    // the bytes read so far end here
  size_t run = 0;    // lines of other accounts from here up to `begin` are not written yet
  bool at_end = false;
  long kept = 0;
  const auto write_run = [&]() noexcept {
    const size_t length = begin - run;
    const bool written = length == 0 || fwrite(block.data() + run, 1, length, out.get()) == length;
    run = begin;
    return written;
  };
  for (;;) {
    const char* line = block.data() + begin;
    const auto* feed = static_cast<const char*>(memchr(line, '\n', end - begin));
    if (feed == nullptr && !at_end) {
      // The line goes on beyond what was read: keep it whole at the front, and read on.
      if (!write_run()) return -1;
      memmove(block.data(), line, end - begin);
      end -= begin;
      begin = run = 0;
      if (end == block.size()) {
        try {
          block.resize(block.size() * 2);
        } catch (...) {
          return -1;
        }
      }
      const size_t n = fread(block.data() + end, 1, block.size() - end, in.get());
      if (n == 0) {
        // A read error is not the end of the file.
        if (ferror(in.get()) != 0) return -1;
        at_end = true;
      }
      end += n;
      continue;
    }
    if (begin == end) break;
    const size_t length = feed != nullptr ? static_cast<size_t>(feed - line) + 1 : end - begin;
    const void* colon = memchr(line, ':', length);
    if (colon == nullptr) return -1;  // a blank line too: the file is not ours to guess at
    const size_t name_length = static_cast<size_t>(static_cast<const char*>(colon) - line);
    const bool own = name_length == user_length && memcmp(line, user, user_length) == 0;
    if (!own) {
      begin += length;
      ++kept;
      continue;
    }
    if (!write_run()) return -1;
    begin += length;
    run = begin;
    if (level < 0) continue;
    if (fprintf(out.get(), kLineFormat, user, level) < 0) return -1;
    ++kept;
  }
  if (!write_run()) return -1;
  in.reset();

  if (kept == 0) {
    // The account had the only lines, or the file had none: no file remains. The temporary
    // file goes first, so that a process killed in between leaves no temporary file without
    // a privilege-level file, which no later rewrite would come to remove.
    out.reset();
    (void)unlink(kPrivTemp);
    temporary.committed = true;
    if (unlink(kPrivFile) != 0 && errno != ENOENT) return -1;
    return 0;
  }
  // Every byte on the disk before the new file replaces the old one; on any error the old
  // file stays whole and the temporary file goes.
  if (fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0) return -1;
  if (!close_checked(out)) return -1;
  if (rename(kPrivTemp, kPrivFile) != 0) return -1;
  temporary.committed = true;
  return chmod(kPrivFile, kPrivMode) == 0 ? 0 : -1;
}

}  // namespace

int passwd_add_user_priv_lvl(const char* username, int priv_lvl) noexcept {
  if (username == nullptr) return -1;

  // The same lock as the rewrite: an append while a rewrite runs would be lost in its rename.
  FileLock lock;
  if (!lock.acquire(kPrivLock)) {
    report_null(kAppendFn, kSiteAppend, "priv_file");
    return -1;
  }
  const bool existed = access(kPrivFile, F_OK) == 0;
  File file(fopen(kPrivFile, "ae"));
  if (!check_not_null(kAppendFn, kSiteAppend, "priv_file", file.get())) return -1;
  struct stat before;
  const off_t old_size = fstat(fileno(file.get()), &before) == 0 ? before.st_size : -1;

  if (fprintf(file.get(), kLineFormat, username, priv_lvl) < 0 || fflush(file.get()) != 0) {
    file.reset();
    undo_append(existed, old_size);
    return -1;
  }
  if (!close_checked(file)) {
    undo_append(existed, old_size);
    return -1;
  }
  // An existing file keeps its permission bits.
  if (!existed) (void)chmod(kPrivFile, kPrivMode);
  return 0;
}

}  // namespace libpasswd

extern "C" int passwd_change_user_priv_lvl(const char* user, int level) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::change_user_priv_lvl(user, level); });
}
