// SPDX-License-Identifier: LGPL-2.1-or-later
#include "copy_floor.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {
namespace {

// A static buffer: the floor allocates nothing per call.
char g_buffer[128 * 1024];

// Returns -1 so that a caller can clean up, report and return in one statement.
int failed(const char* what) {
  std::fprintf(stderr, "copy floor: %s: %s\n", what, std::strerror(errno));
  return -1;
}

}  // namespace

int copy_fsync_rename(const char* path) {
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return failed("open");
  struct stat st;
  if (fstat(in, &st) != 0) return close(in), failed("fstat");
  // Beside the target, so that the rename stays within one file system and replaces the file in
  // one step. mkostemp fills in the X's in place.
  std::string temp = std::string(path) + ".copyXXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return close(in), failed("mkstemp");
  (void)fchmod(out, st.st_mode & 07777);
  for (;;) {
    const ssize_t n = read(in, g_buffer, sizeof g_buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      close(in), close(out), unlink(temp.c_str());
      return failed("read");
    }
    // A write may take fewer bytes than asked: if 100000 of 131072 go out, the next pass sends the
    // remaining 31072.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, g_buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        close(in), close(out), unlink(temp.c_str());
        return failed("write");
      }
      done += w;
    }
  }
  close(in);
  // Forced to storage before the rename, so that the final name never refers to data that is not
  // yet there.
  if (fsync(out) != 0 || close(out) != 0) return unlink(temp.c_str()), failed("fsync");
  if (rename(temp.c_str(), path) != 0) return unlink(temp.c_str()), failed("rename");
  // Durable only once the folder is on the disk, as the library's rewrites are.
  const std::string folder(path, std::strrchr(path, '/'));
  // The path has to contain a slash; "/etc/users_priv_lvl" gives "/etc".
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // From here on a failure returns -1 although the new file is already in place.
  if (dir < 0) return failed("open the folder");
  const int synced = fsync(dir);
  close(dir);
  return synced == 0 ? 0 : failed("fsync the folder");
}

}  // namespace bench
