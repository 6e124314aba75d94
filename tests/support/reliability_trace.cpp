// SPDX-License-Identifier: LGPL-2.1-or-later
#include "reliability_trace.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace reliability {
namespace {

// Exit status of a child that could not make itself traced.
constexpr int kCannotTrace = 200;
// Work results travel in the exit status, offset so that -128..-1 fit.
constexpr int kResultOffset = 128;

// O_RDONLY is 0 and can't be tested as a bit, so a read-only open is one with none of these bits.
// O_RDONLY | O_CLOEXEC gives false, O_RDWR | O_CLOEXEC true, and O_RDONLY | O_CREAT true because
// it may create the file.
bool opens_for_change(unsigned long long flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0;
}

// The name of a system call that changes a file, a folder or a lock, or null for any other.
const char* changing_call(const __ptrace_syscall_info& info) {
  // `info.entry` is one member of a union that is valid at an entry stop, so callers check
  // `info.op` before they get here.
  const auto nr = static_cast<long>(info.entry.nr);
  const auto* a = info.entry.args;
  // Some architectures lack the older calls such as open or rename and offer just the *at forms,
  // hence the #ifdef around those labels.
  switch (nr) {
#ifdef SYS_open
    case SYS_open: return opens_for_change(a[1]) ? "open(w)" : nullptr;
#endif
    case SYS_openat: return opens_for_change(a[2]) ? "openat(w)" : nullptr;
#ifdef SYS_creat
    case SYS_creat: return "creat";
#endif
    case SYS_write: return "write";
    case SYS_writev: return "writev";
    case SYS_pwrite64: return "pwrite64";
    case SYS_fsync: return "fsync";
    case SYS_fdatasync: return "fdatasync";
#ifdef SYS_rename
    case SYS_rename: return "rename";
#endif
    case SYS_renameat: return "renameat";
    case SYS_renameat2: return "renameat2";
#ifdef SYS_link
    case SYS_link: return "link";
#endif
    case SYS_linkat: return "linkat";
#ifdef SYS_unlink
    case SYS_unlink: return "unlink";
#endif
    case SYS_unlinkat: return "unlinkat";
#ifdef SYS_chmod
    case SYS_chmod: return "chmod";
#endif
    case SYS_fchmod: return "fchmod";
    case SYS_fchmodat: return "fchmodat";
#ifdef SYS_chown
    case SYS_chown: return "chown";
#endif
    case SYS_fchown: return "fchown";
    case SYS_fchownat: return "fchownat";
    case SYS_truncate: return "truncate";
    case SYS_ftruncate: return "ftruncate";
    case SYS_flock: return "flock";
    // Counted because closing a descriptor can release its flock. Calls are told apart by number,
    // not by what the descriptor refers to, so closing a file opened read-only adds a "close" too.
    case SYS_close: return "close";
    default: return nullptr;
  }
}

// Undoes kResultOffset: status 128 is 0, 127 is -1 and 0 is -128. The status must already have
// passed WIFEXITED.
int decode(int status) { return WEXITSTATUS(status) - kResultOffset; }

void reap_killed(pid_t pid) {
  (void)kill(pid, SIGKILL);
  int status = 0;
  // A traced child may still report a stop before its death, so one waitpid is not enough. The
  // loop also ends when waitpid fails, as it does for a child that was already reaped.
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
  }
}

// Forks a child that stops itself under the tracer before it runs `work`; returns its pid once
// it is stopped and traced with the options set, or -1 with `problem` saying why.
pid_t start_traced(const std::function<int()>& work, std::string& problem) {
  // The child works on a copy of the test's memory: variables that `work` changes keep their old
  // values in the parent, which learns of the run through files, the exit status and tracing.
  const pid_t pid = fork();
  if (pid < 0) {
    problem = std::string("fork: ") + std::strerror(errno);
    return -1;
  }
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(kCannotTrace);
    (void)raise(SIGSTOP);  // the tracer counts from here
    // An exit status keeps 8 bits, which is why results are limited to -128..127: 127 leaves as
    // 255, but 128 would wrap to 0 and be read back as -128.
    const int result = work();
    // _exit: neither the test framework's nor the leak checker's exit handlers run in a child.
    _exit(result + kResultOffset);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    problem = std::string("waitpid: ") + std::strerror(errno);
    reap_killed(pid);
    return -1;
  }
  if (WIFEXITED(status)) {
    // A result of 72 also exits with 200, but it can't be mistaken for kCannotTrace: this test
    // runs at the first wait, before `work` has started.
    problem = WEXITSTATUS(status) == kCannotTrace ? "ptrace(PTRACE_TRACEME) refused"
                                                  : "child ended before tracing";
    return -1;
  }
  // Must be set while the child is stopped and before follow() resumes it. TRACESYSGOOD lets
  // follow() tell system-call stops from real SIGTRAPs; EXITKILL takes the child down if the test
  // process dies. No fork or clone option is given, so calls by threads or processes that `work`
  // starts are not seen.
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    problem = std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno);
    reap_killed(pid);
    return -1;
  }
  return pid;
}

// `length` bytes of the child's memory at `address` (fewer where it is not mapped).
std::string read_memory(pid_t pid, unsigned long long address, size_t length) {
  std::string out(length, '\0');
  size_t done = 0;
  while (done < length) {
    iovec local{out.data() + done, length - done};
    iovec remote{reinterpret_cast<void*>(address + done), length - done};
    const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    // An error or an empty read ends the loop without a report; callers notice it by a string
    // shorter than `length`.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

// A null-terminated string of the child, read a page at most at a time so that the read never
// runs into an unmapped page beyond it.
std::string read_string(pid_t pid, unsigned long long address) {
  std::string out;
  constexpr size_t kPage = 4096;
  // Bounds the read when no null turns up: after 65536 bytes or slightly more, what was gathered
  // is returned as it is.
  while (out.size() < 16 * kPage) {
    // Reads up to the next page boundary: at address 0x1ff0 that is 16 bytes, after which the
    // address is 0x2000 and each further read is a full 4096.
    const size_t in_page = kPage - (address % kPage);
    const std::string chunk = read_memory(pid, address, in_page);
    const size_t nul = chunk.find('\0');
    if (nul != std::string::npos) return out + chunk.substr(0, nul);
    // A short chunk means the memory ended before a null was found; an unmapped address therefore
    // gives an empty string.
    if (chunk.size() < in_page) return out + chunk;
    out += chunk;
    address += in_page;
  }
  return out;
}

// Joins the buffers of a writev in order, as the file would receive them. The child is a fork of
// this process, so its iovec has the same layout, but `iov_base` is an address in the child and
// must go through read_memory().
std::string read_iovecs(pid_t pid, unsigned long long address, unsigned long long count) {
  std::string out;
  for (unsigned long long i = 0; i < count; ++i) {
    const std::string raw = read_memory(pid, address + i * sizeof(iovec), sizeof(iovec));
    if (raw.size() != sizeof(iovec)) break;
    iovec v;
    // Copied out because the string's bytes are not an iovec object and need not be aligned like
    // one.
    std::memcpy(&v, raw.data(), sizeof v);
    out += read_memory(pid, reinterpret_cast<unsigned long long>(v.iov_base), v.iov_len);
  }
  return out;
}

// The file-system call a syscall entry makes, with what the model needs of it read from the
// child now (the bytes a write takes, the paths); nothing for any other call.
std::optional<FileCall> file_call(pid_t pid, const __ptrace_syscall_info& info) {
  using Op = FileCall::Op;
  // Arguments have to be taken at the entry: the exit stop reports just the return value, and by
  // then the child's buffers may hold something else.
  const auto nr = static_cast<long>(info.entry.nr);
  const auto* a = info.entry.args;
  // Narrowing to int restores negative descriptors whether or not the register was sign-extended:
  // AT_FDCWD passed as 0xffffff9c becomes -100 again.
  const auto fd = [](unsigned long long v) { return static_cast<int>(static_cast<long long>(v)); };
  const auto path = [&](unsigned long long v) { return read_string(pid, v); };
  switch (nr) {
#ifdef SYS_open
    case SYS_open:
      return FileCall{.op = Op::Open,
                      .path = path(a[0]),
                      .flags = static_cast<int>(a[1]),
                      .mode = static_cast<mode_t>(a[2])};
#endif
#ifdef SYS_creat
    case SYS_creat:
      // creat() has no flags argument, so the equivalent open flags are filled in and it is
      // recorded like any other open.
      return FileCall{.op = Op::Open,
                      .path = path(a[0]),
                      .flags = O_CREAT | O_WRONLY | O_TRUNC,
                      .mode = static_cast<mode_t>(a[1])};
#endif
    case SYS_openat:
      return FileCall{.op = Op::Open,
                      .dirfd = fd(a[0]),
                      .path = path(a[1]),
                      .flags = static_cast<int>(a[2]),
                      .mode = static_cast<mode_t>(a[3])};
    case SYS_read: return FileCall{.op = Op::Read, .fd = fd(a[0])};
    case SYS_write:
      // These are the bytes the child asked to write. After a short write `result` is smaller than
      // `data.size()`, and just that many leading bytes reached the file.
      return FileCall{.op = Op::Write,
                      .fd = fd(a[0]),
                      .data = read_memory(pid, a[1], static_cast<size_t>(a[2]))};
    case SYS_pwrite64:
      return FileCall{.op = Op::Write,
                      .fd = fd(a[0]),
                      .offset = static_cast<long long>(a[3]),
                      .data = read_memory(pid, a[1], static_cast<size_t>(a[2]))};
    case SYS_writev:
      return FileCall{.op = Op::Write, .fd = fd(a[0]), .data = read_iovecs(pid, a[1], a[2])};
    case SYS_lseek: return FileCall{.op = Op::Seek, .fd = fd(a[0])};
    case SYS_ftruncate:
      return FileCall{.op = Op::Truncate, .fd = fd(a[0]), .offset = static_cast<long long>(a[1])};
    case SYS_truncate:
      return FileCall{
          .op = Op::Truncate, .path = path(a[0]), .offset = static_cast<long long>(a[1])};
    case SYS_fsync:
    case SYS_fdatasync: return FileCall{.op = Op::Sync, .fd = fd(a[0])};
#ifdef SYS_rename
    // The directory descriptors keep their AT_FDCWD default, so a plain rename reads the same as a
    // renameat relative to the working directory.
    case SYS_rename: return FileCall{.op = Op::Rename, .path = path(a[0]), .path2 = path(a[1])};
#endif
    case SYS_renameat:
      // The kernel's order is old directory, old path, new directory, new path; designated
      // initialisers must follow the order of the fields, so the indices run 0, 2, 1, 3.
      return FileCall{.op = Op::Rename,
                      .dirfd = fd(a[0]),
                      .dirfd2 = fd(a[2]),
                      .path = path(a[1]),
                      .path2 = path(a[3])};
    case SYS_renameat2:
      return FileCall{.op = Op::Rename,
                      .dirfd = fd(a[0]),
                      .dirfd2 = fd(a[2]),
                      .path = path(a[1]),
                      .path2 = path(a[3]),
                      .flags = static_cast<int>(a[4])};
#ifdef SYS_link
    case SYS_link: return FileCall{.op = Op::Link, .path = path(a[0]), .path2 = path(a[1])};
#endif
    case SYS_linkat:
      return FileCall{.op = Op::Link,
                      .dirfd = fd(a[0]),
                      .dirfd2 = fd(a[2]),
                      .path = path(a[1]),
                      .path2 = path(a[3]),
                      .flags = static_cast<int>(a[4])};
#ifdef SYS_unlink
    case SYS_unlink: return FileCall{.op = Op::Unlink, .path = path(a[0])};
#endif
#ifdef SYS_rmdir
    // Recorded as the unlinkat it equals, so one operation covers files and folders and the flag
    // tells them apart.
    case SYS_rmdir: return FileCall{.op = Op::Unlink, .path = path(a[0]), .flags = AT_REMOVEDIR};
#endif
    case SYS_unlinkat:
      return FileCall{
          .op = Op::Unlink, .dirfd = fd(a[0]), .path = path(a[1]), .flags = static_cast<int>(a[2])};
    case SYS_fchmod:
      return FileCall{.op = Op::Chmod, .fd = fd(a[0]), .mode = static_cast<mode_t>(a[1])};
#ifdef SYS_chmod
    case SYS_chmod:
      return FileCall{.op = Op::Chmod, .path = path(a[0]), .mode = static_cast<mode_t>(a[1])};
#endif
    case SYS_fchmodat:
      return FileCall{.op = Op::Chmod,
                      .dirfd = fd(a[0]),
                      .path = path(a[1]),
                      .mode = static_cast<mode_t>(a[2])};
    case SYS_fchown:
      // An id of -1 means "leave unchanged" and shows up here as the largest uid_t or gid_t value.
      return FileCall{.op = Op::Chown,
                      .fd = fd(a[0]),
                      .uid = static_cast<uid_t>(a[1]),
                      .gid = static_cast<gid_t>(a[2])};
#ifdef SYS_chown
    case SYS_chown:
#endif
#ifdef SYS_lchown
    case SYS_lchown:
#endif
#if defined(SYS_chown) || defined(SYS_lchown)
      return FileCall{.op = Op::Chown,
                      .path = path(a[0]),
                      .uid = static_cast<uid_t>(a[1]),
                      .gid = static_cast<gid_t>(a[2])};
#endif
    case SYS_fchownat:
      return FileCall{.op = Op::Chown,
                      .dirfd = fd(a[0]),
                      .path = path(a[1]),
                      .flags = static_cast<int>(a[4]),
                      .uid = static_cast<uid_t>(a[2]),
                      .gid = static_cast<gid_t>(a[3])};
    case SYS_close: return FileCall{.op = Op::Close, .fd = fd(a[0])};
    case SYS_dup:
#ifdef SYS_dup2
    case SYS_dup2:
#endif
    case SYS_dup3: return FileCall{.op = Op::Dup, .fd = fd(a[0])};
    case SYS_fcntl:
      // Other fcntl commands make no new descriptor and are left out of the record.
      if (a[1] == F_DUPFD || a[1] == F_DUPFD_CLOEXEC) {
        return FileCall{.op = Op::Dup, .fd = fd(a[0])};
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Lets the traced child run from one system-call stop to the next and calls `stop` at each
// (entry and exit); `stop` returns false to kill the child there. Passes the child's own
// signals on.
enum class Ended { Exited, Killed, Failed };
// `result` is set for Exited and `problem` for Failed; Killed leaves both alone. The caller has no
// child left to wait for when this returns.
Ended follow(pid_t pid, const std::function<bool(const __ptrace_syscall_info&)>& stop, int& result,
             std::string& problem) {
  int deliver = 0;
  for (;;) {
    int status = 0;
    // The first round resumes the child from its initial SIGSTOP with `deliver` 0, which discards
    // that signal instead of stopping the child again.
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0 || waitpid(pid, &status, 0) != pid) {
      problem = std::string("tracing: ") + std::strerror(errno);
      reap_killed(pid);
      return Ended::Failed;
    }
    // Cleared so that a signal passed on once is not injected again at the next resume.
    deliver = 0;
    if (WIFEXITED(status)) {
      result = decode(status);
      return Ended::Exited;
    }
    if (WIFSIGNALED(status)) {
      problem = std::string("child died of signal ") + strsignal(WTERMSIG(status));
      return Ended::Failed;
    }
    if (!WIFSTOPPED(status)) continue;
    // With TRACESYSGOOD a system-call stop reports 5 | 0x80 = 133, while a SIGTRAP of the child's
    // own reports plain 5.
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // a signal of the child's own: pass it on
      continue;
    }
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      problem = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
      reap_killed(pid);
      return Ended::Failed;
    }
    // At an entry stop the kernel has not yet run the call, so killing here means it has no
    // effect.
    if (!stop(info)) {
      reap_killed(pid);
      return Ended::Killed;
    }
  }
}

}  // namespace

Trace run_traced(const std::function<int()>& work, int kill_before) {
  Trace trace;
  const pid_t pid = start_traced(work, trace.problem);
  if (pid < 0) return trace;
  trace.traced = true;
  const Ended ended = follow(
      pid,
      [&](const __ptrace_syscall_info& info) {
        // Each call stops the child twice; counting exits as well would double the numbers.
        if (info.op != PTRACE_SYSCALL_INFO_ENTRY) return true;
        const char* name = changing_call(info);
        if (name == nullptr) return true;
        // Tested before the name is added: with `kill_before` 2 the first two calls are recorded
        // and the third is refused, leaving two entries. If the work makes fewer changing calls it
        // simply ends, with `exited` true and `killed` false.
        if (kill_before >= 0 && static_cast<int>(trace.changes.size()) == kill_before) return false;
        trace.changes.emplace_back(name);
        return true;
      },
      trace.result, trace.problem);
  trace.exited = ended == Ended::Exited;
  trace.killed = ended == Ended::Killed;
  return trace;
}

Recording record_file_calls(const std::function<int()>& work) {
  Recording rec;
  const pid_t pid = start_traced(work, rec.problem);
  if (pid < 0) return rec;
  rec.traced = true;
  // The call whose entry was seen and whose exit is next.
  std::optional<FileCall> pending;
  const Ended ended = follow(
      pid,
      [&](const __ptrace_syscall_info& info) {
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
          // Becomes empty for calls file_call() does not model, so their exits are skipped below.
          pending = file_call(pid, info);
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && pending) {
          // The raw kernel value: a failure is the negated error number, such as -2 for ENOENT,
          // not -1 with errno.
          pending->result = info.exit.rval;
          rec.calls.push_back(std::move(*pending));
          // Moving out of an optional leaves it engaged, so it has to be emptied explicitly.
          pending.reset();
        }
        return true;
      },
      rec.result, rec.problem);
  rec.exited = ended == Ended::Exited;
  return rec;
}

Timed run_with_timeout(const std::function<int()>& work, int seconds) {
  Timed timed;
  const pid_t pid = fork();
  // A failed fork looks the same to the caller as a timeout: `finished` stays false.
  if (pid < 0) return timed;
  if (pid == 0) _exit(work() + kResultOffset);
  timespec deadline{};
  (void)clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += seconds;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // Checked before the deadline, so a child that ended during the last pause still counts as
    // finished. One that died of a signal is reported at once with `finished` false and result 0.
    if (done == pid) {
      timed.finished = WIFEXITED(status);
      timed.result = timed.finished ? decode(status) : 0;
      return timed;
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are compared first, then nanoseconds: with a deadline of 105.4 s, 105.3 goes on
    // while 105.4 and 106.0 stop. A waitpid error is handled like an expired limit.
    if (done < 0 || now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      reap_killed(pid);
      return timed;
    }
    // Polls about once a millisecond; an interrupted sleep just makes the next check come sooner.
    const timespec pause{0, 1000000};
    (void)nanosleep(&pause, nullptr);
  }
}

bool lock_is_held(const std::string& path) {
  // Read access is enough for flock. The lock belongs to the open file, not the process, so this
  // fresh open also conflicts with a lock this process took through another descriptor.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  // LOCK_NB makes a conflict fail at once instead of blocking the test. An exclusive request
  // conflicts with shared locks as well, so those also count as held. When it succeeds, the probe
  // itself holds the lock until the close below.
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  (void)close(fd);  // drops the lock if this probe got it
  return held;
}

}  // namespace reliability
