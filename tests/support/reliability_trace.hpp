// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Runs a piece of work in a child process and kills it with SIGKILL at a chosen moment: right
// before its (k+1)-th system call that changes a file or a lock (open for writing or creating,
// write, fsync, link, rename, unlink, chmod, chown, truncate, flock, close). The child is
// traced with ptrace, so the calls are counted where the kernel sees them, stdio's own writes
// included, and the library needs no doubles. Also: work in a child with a time limit, for
// calls that must not block. And a full record of the file-system calls a piece of work makes,
// with their arguments, the bytes they write and their results, for the power-cut model.

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace reliability {

// What a traced child did.
struct Trace {
  bool traced = false;  // false when ptrace is not allowed here (`problem` says why)
  bool killed = false;  // SIGKILL was sent at the chosen moment
  bool exited = false;  // the work ran to its end; `result` is what it returned
  int result = 0;
  // The changing calls made before the end or the kill, in order ("openat(w)", "write", ...).
  std::vector<std::string> changes;
  std::string problem;  // a crash or a tracing failure, for the test's message
};

inline constexpr int kNoKill = -1;

// Runs `work` (which returns a small int, -128..127) in a traced child. With `kill_before` k >= 0
// the child is killed at the entry of its (k+1)-th changing call, so exactly k of them took
// effect; with kNoKill it runs to its end. Only calls made inside `work` count.
Trace run_traced(const std::function<int()>& work, int kill_before);

// One file-system call of a traced child, as the kernel saw it.
struct FileCall {
  enum class Op {
    Open,      // dirfd, path, flags, mode -> result: the descriptor
    Read,      // fd -> result: bytes read (moves the file position)
    Write,     // fd, data, offset (-1: at the file position) -> result: bytes written
    Seek,      // fd -> result: the new position
    Truncate,  // fd, or dirfd and path; offset: the length
    Sync,      // fd (fsync and fdatasync)
    Rename,    // dirfd, path -> dirfd2, path2; flags (renameat2)
    Link,      // dirfd, path -> dirfd2, path2
    Unlink,    // dirfd, path; flags (AT_REMOVEDIR)
    Chmod,     // fd, or dirfd and path; mode
    Chown,     // fd, or dirfd and path; uid, gid
    Close,     // fd
    Dup,       // fd -> result: the new descriptor
  };
  Op op;
  int fd = -1;
  int dirfd = AT_FDCWD;
  int dirfd2 = AT_FDCWD;
  std::string path{};
  std::string path2{};
  int flags = 0;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  long long offset = -1;
  std::string data{};
  long long result = 0;
};

struct Recording {
  bool traced = false;
  bool exited = false;
  int result = 0;
  std::vector<FileCall> calls;  // in the order they completed
  std::string problem;
};

// Runs `work` in a traced child to its end and records every file-system call it makes (not
// those of the harness before and after it).
Recording record_file_calls(const std::function<int()>& work);

// Runs `work` in a plain child; `finished` is false when it had not ended after `seconds`
// (it is then killed).
struct Timed {
  bool finished = false;
  int result = 0;
};
Timed run_with_timeout(const std::function<int()>& work, int seconds);

// True when another process holds an exclusive flock on `path` now (or the file cannot be
// opened, with errno other than ENOENT).
bool lock_is_held(const std::string& path);

}  // namespace reliability
