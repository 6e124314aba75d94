#pragma once

// Runs a piece of work in a child process and kills it with SIGKILL at a chosen moment: right
// before its (k+1)-th system call that changes a file or a lock (open for writing or creating,
// write, fsync, link, rename, unlink, chmod, chown, truncate, flock, close). The child is
// traced with ptrace, so the calls are counted where the kernel sees them, stdio's own writes
// included, and the library needs no doubles. Also: work in a child with a time limit, for
// calls that must not block.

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
