#include "reliability_trace.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace reliability {
namespace {

// Exit status of a child that could not make itself traced.
constexpr int kCannotTrace = 200;
// Work results travel in the exit status, offset so that -128..-1 fit.
constexpr int kResultOffset = 128;

bool opens_for_change(unsigned long long flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// The name of a system call that changes a file, a folder or a lock, or null for any other.
const char* changing_call(const __ptrace_syscall_info& info) {
  const auto nr = static_cast<long>(info.entry.nr);
  const auto* a = info.entry.args;
  switch (nr) {
#ifdef SYS_open
    case SYS_open:
      return opens_for_change(a[1]) ? "open(w)" : nullptr;
#endif
    case SYS_openat:
      return opens_for_change(a[2]) ? "openat(w)" : nullptr;
#ifdef SYS_creat
    case SYS_creat:
      return "creat";
#endif
    case SYS_write:
      return "write";
    case SYS_writev:
      return "writev";
    case SYS_pwrite64:
      return "pwrite64";
    case SYS_fsync:
      return "fsync";
    case SYS_fdatasync:
      return "fdatasync";
#ifdef SYS_rename
    case SYS_rename:
      return "rename";
#endif
    case SYS_renameat:
      return "renameat";
    case SYS_renameat2:
      return "renameat2";
#ifdef SYS_link
    case SYS_link:
      return "link";
#endif
    case SYS_linkat:
      return "linkat";
#ifdef SYS_unlink
    case SYS_unlink:
      return "unlink";
#endif
    case SYS_unlinkat:
      return "unlinkat";
#ifdef SYS_chmod
    case SYS_chmod:
      return "chmod";
#endif
    case SYS_fchmod:
      return "fchmod";
    case SYS_fchmodat:
      return "fchmodat";
#ifdef SYS_chown
    case SYS_chown:
      return "chown";
#endif
    case SYS_fchown:
      return "fchown";
    case SYS_fchownat:
      return "fchownat";
    case SYS_truncate:
      return "truncate";
    case SYS_ftruncate:
      return "ftruncate";
    case SYS_flock:
      return "flock";
    case SYS_close:
      return "close";
    default:
      return nullptr;
  }
}

int decode(int status) { return WEXITSTATUS(status) - kResultOffset; }

void reap_killed(pid_t pid) {
  (void)kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
  }
}

}  // namespace

Trace run_traced(const std::function<int()>& work, int kill_before) {
  Trace trace;
  const pid_t pid = fork();
  if (pid < 0) {
    trace.problem = std::string("fork: ") + std::strerror(errno);
    return trace;
  }
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
    (void)raise(SIGSTOP);  // the tracer counts from here
    const int result = work();
    // _exit: neither the test framework's nor the leak checker's exit handlers run in a child.
    _exit(result + kResultOffset);
  }

  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    trace.problem = std::string("waitpid: ") + std::strerror(errno);
    reap_killed(pid);
    return trace;
  }
  if (WIFEXITED(status)) {
    trace.problem = WEXITSTATUS(status) == kCannotTrace ? "ptrace(PTRACE_TRACEME) refused"
                                                        : "child ended before tracing";
    return trace;
  }
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    trace.problem = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    reap_killed(pid);
    return trace;
  }
  trace.traced = true;

  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) {
      trace.problem = std::string("PTRACE_SYSCALL: ") + std::strerror(errno);
      reap_killed(pid);
      return trace;
    }
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) {
      trace.problem = std::string("waitpid: ") + std::strerror(errno);
      reap_killed(pid);
      return trace;
    }
    if (WIFEXITED(status)) {
      trace.exited = true;
      trace.result = decode(status);
      return trace;
    }
    if (WIFSIGNALED(status)) {
      trace.problem = std::string("child died of signal ") + strsignal(WTERMSIG(status));
      return trace;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal of the child's own: pass it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      trace.problem = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
      reap_killed(pid);
      return trace;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const char* name = changing_call(info);
    if (name == nullptr) continue;
    if (kill_before >= 0 && static_cast<int>(trace.changes.size()) == kill_before) {
      reap_killed(pid);
      trace.killed = true;
      return trace;
    }
    trace.changes.emplace_back(name);
  }
}

Timed run_with_timeout(const std::function<int()>& work, int seconds) {
  Timed timed;
  const pid_t pid = fork();
  if (pid < 0) return timed;
  if (pid == 0) _exit(work() + kResultOffset);
  timespec deadline{};
  (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      timed.finished = WIFEXITED(status);
      timed.result = timed.finished ? decode(status) : 0;
      return timed;
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    if (done < 0 || now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      reap_killed(pid);
      return timed;
    }
    const timespec pause{0, 1000000};
    (void)nanosleep(&pause, nullptr);
  }
}

bool lock_is_held(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  (void)close(fd);  // drops the lock if this probe got it
  return held;
}

}  // namespace reliability
