// SPDX-License-Identifier: LGPL-2.1-or-later
// The lock files of the library: made root's and 0600 on each open, so that no other user can
// open one and hold every call back; and a child forked (without exec) while a thread holds a
// lock closes its copy of the descriptor first thing, so that it neither keeps the lock held
// after the holder released it nor waits for itself when it calls the library.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "accounts/account_lock.hpp"
#include "io/file_lock.hpp"
#include "io_faults.hpp"
#include "libpasswd.h"

namespace {

using sandbox::kHistoryLock;
using sandbox::kPrivLock;

void pause_ms(long ms) {
  const timespec pause{ms / 1000, (ms % 1000) * 1000000};
  (void)nanosleep(&pause, nullptr);
}

// Whether another open file description gets the lock of `path` within about two seconds.
bool lock_can_be_had(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool had = false;
  for (int i = 0; i < 200 && !had; ++i) {
    had = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!had) pause_ms(10);
  }
  close(fd);
  return had;
}

struct LockFileTest : SandboxTest {};

// ---- Lock files others could hold -----------------------------------------------------------

struct LockFileCase {
  const char* name;
  const char* path;
  std::function<int()> call;  // a call that takes the lock
  friend void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }
};

class LockFileModeTest : public LockFileTest,
                         public ::testing::WithParamInterface<LockFileCase> {};

TEST_P(LockFileModeTest, IsMadeRootsAndPrivateBeforeItIsLocked) {
  const LockFileCase& c = GetParam();
  sandbox::write_file(sandbox::kPriv, "alice:3\n");
  // Open to all; and the owner's bits right but the sticky bit set, which a change of owner
  // leaves.
  for (const mode_t before : {0666, 01600}) {
    SCOPED_TRACE(before);
    sandbox::write_file(c.path, "", 0666);
    ASSERT_EQ(chown(c.path, 1001, 1001), 0);
    ASSERT_EQ(chmod(c.path, before), 0);  // past the umask
    EXPECT_EQ(c.call(), 0);
    struct stat st {};
    ASSERT_EQ(stat(c.path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockFileModeTest,
    ::testing::Values(
        LockFileCase{"Account", libpasswd::kAccountLockPath,
                     [] { return passwd_user_lock("alice"); }},
        LockFileCase{"History", kHistoryLock,
                     [] { return passwd_save_old_pass("alice", sandbox::kAliceHash, 3); }},
        LockFileCase{"Privilege", kPrivLock, [] { return passwd_change_user_priv_lvl("alice", 4); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait for the lock that a signal interrupts goes on waiting.
TEST_F(LockFileTest, InterruptedWaitWaitsAgain) {
  io_faults::arm("flock", {.code = EINTR});
  libpasswd::FileLock lock;
  EXPECT_TRUE(lock.acquire(kPrivLock));
  EXPECT_TRUE(lock.held());
}

// ---- Forks without exec ---------------------------------------------------------------------

// A thread holds the account lock until told to let it go.
class Holder {
 public:
  Holder() {
    thread_ = std::thread([this] {
      libpasswd::AccountLock lock;
      held_ = lock.acquire() ? 1 : -1;
      while (!release_) pause_ms(1);
    });
    while (held_ == 0) pause_ms(1);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { let_go(); }
  [[nodiscard]] bool holds() const { return held_ == 1; }
  void let_go() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<int> held_{0};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// The child's exit status once it is done, or -1 when it is not within about 20 seconds (it is
// killed then).
int wait_for(pid_t child) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pause_ms(10);
  }
  (void)kill(child, SIGKILL);
  (void)waitpid(child, nullptr, 0);
  return -1;
}

TEST_F(LockFileTest, ChildForkedWhileAThreadHoldsTheLockDoesNotKeepIt) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Holder holder;
    ASSERT_TRUE(holder.holds());
    int go[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Lives on, without exec, until the parent is done looking.
      char byte;
      close(go[1]);
      (void)!read(go[0], &byte, 1);
      _exit(0);
    }
    close(go[0]);
    holder.let_go();
    EXPECT_TRUE(lock_can_be_had(libpasswd::kAccountLockPath));
    close(go[1]);
    EXPECT_EQ(wait_for(child), 0);
  }
}

TEST_F(LockFileTest, ChildForkedWhileAThreadHoldsTheLockCanCallTheLibrary) {
  Holder holder;
  ASSERT_TRUE(holder.holds());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(passwd_user_lock("alice") == 0 ? 0 : 1);
  // The child waits for the holder, as any other caller does, and goes on once it let go.
  pause_ms(100);
  holder.let_go();
  EXPECT_EQ(wait_for(child), 0) << "the child's call did not end";
  EXPECT_EQ(sandbox::shadow_field("alice").substr(0, 1), "!");
}

// The holder's lock object, copied into a child forked while it was held, is released there
// too (a child that returns from the function holding it, or unwinds it): the registry closed
// the descriptor at the fork, and its number may stand for a file the child opened since.
TEST_F(LockFileTest, ChildForkedWhileTheLockIsHeldReleasesItWithoutClosingItsOwnFiles) {
  libpasswd::FileLock lock;
  ASSERT_TRUE(lock.acquire(kPrivLock));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The lowest free numbers first: the lock's number is among them.
    int opened[64];
    for (int& fd : opened) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    lock.release();
    for (const int fd : opened) {
      if (fd < 0 || fcntl(fd, F_GETFD) < 0) _exit(1);
    }
    _exit(0);
  }
  EXPECT_EQ(wait_for(child), 0) << "the release in the child closed a file of its own";
  // The holder's own descriptor is untouched by the child.
  const int other = open(kPrivLock, O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  lock.release();
  EXPECT_TRUE(lock_can_be_had(kPrivLock));
}

}  // namespace
