#include "files/priv_level.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// getline's buffer, which it grows as needed.
struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;
  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { free(data); }
};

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
  StreamBuffer in_buffer;  // outlives the stream it serves
  File in(fopen(kPrivFile, "re"));
  if (!in) return 0;
  in_buffer.attach(in.get());

  // Declared ahead of the stream, so the stream is closed before the file is removed.
  TemporaryFile temporary;
  StreamBuffer out_buffer;
  File out(fopen(kPrivTemp, "we"));
  if (!out) return -1;
  out_buffer.attach(out.get());

  const size_t user_length = strlen(user);
  LineBuffer line;
  long kept = 0;
  ssize_t length;
  // Whole lines, however long: a line of another account is carried through byte for byte.
  while ((length = getline(&line.data, &line.capacity, in.get())) != -1) {
    const void* colon = memchr(line.data, ':', static_cast<size_t>(length));
    if (colon == nullptr) return -1;  // a blank line too: the file is not ours to guess at
    const size_t name_length = static_cast<size_t>(static_cast<const char*>(colon) - line.data);
    const bool own = name_length == user_length && memcmp(line.data, user, user_length) == 0;
    if (own && level < 0) continue;
    const bool written =
        own ? fprintf(out.get(), kLineFormat, user, level) >= 0
            : fwrite(line.data, 1, static_cast<size_t>(length), out.get()) ==
                  static_cast<size_t>(length);
    if (!written) return -1;
    ++kept;
  }
  // A read error, or no memory for a long line, is not the end of the file.
  if (feof(in.get()) == 0) return -1;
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
