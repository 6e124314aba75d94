// SPDX-License-Identifier: LGPL-2.1-or-later
// The privilege-level file: the append that account creation runs and the exported rewrite, on
// the real fixed paths of the sandbox; write errors on a full tmpfs, injected fsync failures, a
// file the caller may not read, and whatever a killed rewrite left.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "privilege/priv_level.hpp"
#include "fixture.hpp"
#include "history_faults.hpp"
#include "io_faults.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using sandbox::kPriv;
using sandbox::kPrivTemp;
using sandbox::kPrivLock;

mode_t mode_of(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

// The content of the file, or nothing when it is absent.
std::optional<std::string> content_of(const char* path) {
  if (!sandbox::exists(path)) return std::nullopt;
  return sandbox::read_file(path);
}

struct PrivLevelTest : SandboxTest {};

// Rewrites, on a file that starts with mode 0600 so that the bits of the new file show.
struct RewriteCase {
  const char* name;
  std::optional<std::string> before;  // nothing: no file
  const char* user;
  int level;
  int result;
  std::optional<std::string> after;  // nothing: no file left
  mode_t mode;                       // of the file afterwards, when there is one
  std::vector<std::string> logged = {};  // system-log lines
  friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
};

class RewriteTest : public SandboxTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTest, RewritesTheAccountsLines) {
  const RewriteCase& c = GetParam();
  if (c.before) sandbox::write_file(kPriv, *c.before, 0600);
  EXPECT_EQ(passwd_change_user_priv_lvl(c.user, c.level), c.result);
  EXPECT_EQ(content_of(kPriv), c.after);
  if (c.after) {
    EXPECT_EQ(mode_of(kPriv), c.mode);
  }
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  // Only a failure is logged, and no event is sent.
  EXPECT_EQ(rec::syslog_texts(), c.logged);
  for (const rec::Line& line : rec::syslog_lines()) EXPECT_EQ(line.priority, 3) << line.text;
  EXPECT_THAT(rec::events(), IsEmpty());
}

const std::string kLongLine = "alice:1:" + std::string(10000, 'x') + "\n";
// Longer than the rewrite's first block of 128 KiB, which grows for it.
const std::string kLongerThanTheBlock = "alice:1:" + std::string(200 * 1024, 'y') + "\n";
const std::string kNoColon = "Cannot rewrite /etc/users_priv_lvl: a line has no ':'";

INSTANTIATE_TEST_SUITE_P(
    Files, RewriteTest,
    ::testing::Values(
        RewriteCase{"NewLevel", "alice:1\nbob:5\n", "bob", 3, 0, "alice:1\nbob:3\n", 0644},
        RewriteCase{"ZeroIsALevel", "alice:1\nbob:5\n", "bob", 0, 0, "alice:1\nbob:0\n", 0644},
        RewriteCase{"NegativeRemoves", "alice:1\nbob:5\n", "bob", -1, 0, "alice:1\n", 0644},
        RewriteCase{"EveryLineOfTheAccountInPlace", "bob:5\nalice:1\nbob:7\n", "bob", 2, 0,
                    "bob:2\nalice:1\nbob:2\n", 0644},
        RewriteCase{"RestOfOwnLineIsReplaced", "bob:5:extra\n", "bob", 4, 0, "bob:4\n", 0644},
        RewriteCase{"OtherLinesCarriedThroughAsRead", "alice:1: x\tz\nbob:5\ncarol:2", "bob", 3, 0,
                    "alice:1: x\tz\nbob:3\ncarol:2", 0644},
        RewriteCase{"LongLineOfAnotherAccountKeptWhole", kLongLine + "bob:5\n", "bob", 3, 0,
                    kLongLine + "bob:3\n", 0644},
        RewriteCase{"LineLongerThanTheBlockKeptWhole", "bob:5\n" + kLongerThanTheBlock + "bob:6\n",
                    "bob", 3, 0, "bob:3\n" + kLongerThanTheBlock + "bob:3\n", 0644},
        RewriteCase{"OwnLineLongerThanTheBlockReplaced",
                    "carol:2\nbob:5:" + std::string(300 * 1024, 'z') + "\ncarol:3", "bob", 4, 0,
                    "carol:2\nbob:4\ncarol:3", 0644},
        RewriteCase{"NameIsComparedWhole", "bob:5\nbobby:2\n", "bo", 1, 0, "bob:5\nbobby:2\n", 0644},
        RewriteCase{"AccountWithoutLineWritesFileBack", "alice:1\n", "bob", 3, 0, "alice:1\n", 0644},
        RewriteCase{"OnlyLinesRemovedRemovesTheFile", "bob:5\nbob:7\n", "bob", -1, 0, std::nullopt, 0},
        RewriteCase{"EmptyFileIsRemoved", "", "alice", 3, 0, std::nullopt, 0},
        RewriteCase{"NoFileCreatesNothing", std::nullopt, "bob", 3, 0, std::nullopt, 0},
        RewriteCase{"BlankLineKeepsTheFile", "alice:1\n\nbob:5\n", "bob", 3, -1,
                    "alice:1\n\nbob:5\n", 0600, {kNoColon}},
        RewriteCase{"LineWithoutColonKeepsTheFile", "alice:1\nbob:5\ncarol\n", "bob", -1, -1,
                    "alice:1\nbob:5\ncarol\n", 0600, {kNoColon}},
        RewriteCase{"LastLineWithoutColonKeepsTheFile", "alice:1\nbob:5\ncarol", "bob", -1, -1,
                    "alice:1\nbob:5\ncarol", 0600, {kNoColon}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivLevelTest, NullUserTouchesNothing) {
  sandbox::write_file(kPriv, "bob:5\n", 0600);
  EXPECT_EQ(passwd_change_user_priv_lvl(nullptr, 3), -1);
  EXPECT_EQ(content_of(kPriv), "bob:5\n");
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_FALSE(sandbox::exists(kPrivLock));
}

TEST_F(PrivLevelTest, NoFileMakesNeitherTemporaryNorLockFile) {
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", -1), 0);
  EXPECT_FALSE(sandbox::exists(kPriv));
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_FALSE(sandbox::exists(kPrivLock));
}

TEST_F(PrivLevelTest, ReadErrorIsNotTheEndOfTheFile) {
  // A directory opens for reading, and then every read fails.
  ASSERT_EQ(mkdir(kPriv, 0755), 0);
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), -1);
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot read /etc/users_priv_lvl: Is a directory"}));
}

// A read interrupted by a signal before it read anything is read again, by the rewrite and by
// the look for a new account's stale lines.
TEST_F(PrivLevelTest, InterruptedReadIsReadAgain) {
  sandbox::write_file(kPriv, "alice:1\nbob:5\n", 0644);
  io_faults::arm("read", {.code = EINTR});
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), 0);
  EXPECT_EQ(content_of(kPriv), "alice:1\nbob:3\n");
  io_faults::arm("read", {.code = EINTR});
  EXPECT_EQ(libpasswd::remove_stale_priv_lvl("bob"), 0);
  EXPECT_EQ(content_of(kPriv), "alice:1\n");
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

// A disk that cannot write back: the fsync of the new file (the first) or of the folder after
// the rename (the second) fails with EIO. Before the rename the old file stays as it was; after
// it the new file is in place but not known to be on the disk, and the call says so.
struct SyncCase {
  const char* name;
  int failing_sync;
  const char* after;
  mode_t mode;
  const char* logged;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

class RewriteSyncTest : public SandboxTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RewriteSyncTest, FailsAndKeepsTheOldFileUntilTheRename) {
  sandbox::write_file(kPriv, "alice:1\nbob:5\n", 0600);
  rec::arm("fsync", {.nth = GetParam().failing_sync});
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), -1);
  EXPECT_EQ(content_of(kPriv), GetParam().after);
  EXPECT_EQ(mode_of(kPriv), GetParam().mode);
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(rec::Line{3, GetParam().logged}));
}

INSTANTIATE_TEST_SUITE_P(Faults, RewriteSyncTest,
                         ::testing::Values(SyncCase{"File", 1, "alice:1\nbob:5\n", 0600,
                                                    "Cannot sync /etc/users_priv_lvl.tmp: "
                                                    "Input/output error"},
                                           SyncCase{"Folder", 2, "alice:1\nbob:3\n", 0644,
                                                    "Cannot sync /etc: Input/output error"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrivLevelTest, AppendThatCannotSyncLeavesTheFileAsItWas) {
  sandbox::write_file(kPriv, "alice:1\n", 0600);
  rec::arm("fsync");
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 5), -1);
  EXPECT_EQ(content_of(kPriv), "alice:1\n");
  ASSERT_EQ(unlink(kPriv), 0);
  rec::arm("fsync");
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 5), -1);
  EXPECT_FALSE(sandbox::exists(kPriv));
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("Cannot append to /etc/users_priv_lvl: Input/output error",
                          "Cannot sync /etc/users_priv_lvl.tmp: Input/output error"));
}

// The mode of every file either operation makes is its own, whatever the caller's umask: a
// file that others could open while it is written would take their lines into /etc.
class UmaskTest : public SandboxTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(UmaskTest, NewFilesGetMode0644) {
  const mode_t old_umask = umask(GetParam());
  const int appended = libpasswd::passwd_add_user_priv_lvl("bob", 5);
  const mode_t after_append = mode_of(kPriv);
  ASSERT_EQ(chmod(kPriv, 0600), 0);
  const int rewritten = passwd_change_user_priv_lvl("bob", 6);
  umask(old_umask);
  EXPECT_EQ(appended, 0);
  EXPECT_EQ(after_append, 0644u);
  EXPECT_EQ(rewritten, 0);
  EXPECT_EQ(content_of(kPriv), "bob:6\n");
  EXPECT_EQ(mode_of(kPriv), 0644u);
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, UmaskTest, ::testing::Values(0, 022, 077),
                         [](const auto& info) { return "Umask" + std::to_string(info.param); });

TEST_F(PrivLevelTest, AppendAfterAnUnterminatedLastLineStartsANewLine) {
  sandbox::write_file(kPriv, "alice:1", 0644);
  ASSERT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 5), 0);
  EXPECT_EQ(content_of(kPriv), "alice:1\nbob:5\n");
  // A level change of alice keeps bob's line.
  ASSERT_EQ(passwd_change_user_priv_lvl("alice", 2), 0);
  EXPECT_EQ(content_of(kPriv), "alice:2\nbob:5\n");
}

// Only a missing file is nothing to do: one that is there and cannot be read is a failure.
TEST_F(PrivLevelTest, RewriteOfAFileThatCannotBeReadFails) {
  sandbox::write_file(kPriv, "alice:1\nbob:5\n", 0200);
  int result = 0;
  {
    history_faults::WithoutFileAccessOverride guard;
    ASSERT_TRUE(guard.ok()) << "cannot drop CAP_DAC_OVERRIDE";
    result = passwd_change_user_priv_lvl("bob", -1);
  }
  EXPECT_EQ(result, -1);
  EXPECT_EQ(content_of(kPriv), "alice:1\nbob:5\n");
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("Cannot open /etc/users_priv_lvl: Permission denied"));
}

// A killed rewrite leaves its temporary file behind under the fixed name; whatever stands
// there, the next holder of the lock removes it and makes its own, following no link.
TEST_F(PrivLevelTest, LeftoverTemporaryIsRemovedNotFollowed) {
  sandbox::write_file("/etc/victim", "root's own\n", 0600);
  ASSERT_EQ(symlink("/etc/victim", kPrivTemp), 0);
  sandbox::write_file(kPriv, "alice:1\nbob:5\n", 0644);
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), 0);
  EXPECT_EQ(content_of(kPriv), "alice:1\nbob:3\n");
  EXPECT_EQ(content_of("/etc/victim"), "root's own\n");
  EXPECT_FALSE(sandbox::exists(kPrivTemp));

  // The append, too.
  sandbox::write_file(kPrivTemp, "half a file", 0666);
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("carol", 2), 0);
  EXPECT_EQ(content_of(kPriv), "alice:1\nbob:3\ncarol:2\n");
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
}

TEST_F(PrivLevelTest, AppendAddsALineAfterTheOthersAndKeepsThePermissionBits) {
  sandbox::write_file(kPriv, "bob:5\n", 0600);
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 7), 0);
  EXPECT_EQ(content_of(kPriv), "bob:5\nbob:7\n");
  EXPECT_EQ(mode_of(kPriv), 0600u);
}

TEST_F(PrivLevelTest, AppendThatCannotOpenTheFileIsADiagnostic) {
  ASSERT_EQ(mkdir(kPriv, 0755), 0);
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 5), -1);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{
                  3, "<testhost(4242):passwd_add_user_priv_lvl:236> PTR_IS_NULL: priv_file"}));
  EXPECT_THAT(rec::events(), IsEmpty());
}

// A symbolic link in the file's place, to a file or to none: the append and the rewrite both
// fail on it, and leave the link and what it leads to as they were.
TEST_F(PrivLevelTest, SymbolicLinkIsNeitherFollowedNorReplaced) {
  sandbox::write_file("/etc/levels", "alice:1\nbob:5\n", 0644);
  for (const char* target : {"/etc/levels", "/etc/no-such-levels"}) {
    SCOPED_TRACE(target);
    ASSERT_EQ(symlink(target, kPriv), 0);
    EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("carol", 2), -1);
    EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), -1);
    char link[64] = {};
    ASSERT_GT(readlink(kPriv, link, sizeof link - 1), 0);
    EXPECT_STREQ(link, target);
    EXPECT_FALSE(sandbox::exists(kPrivTemp));
    ASSERT_EQ(unlink(kPriv), 0);
  }
  EXPECT_EQ(content_of("/etc/levels"), "alice:1\nbob:5\n");
  EXPECT_FALSE(sandbox::exists("/etc/no-such-levels"));
  // The append's diagnostic check, and the rewrite's line with the open's error.
  const std::string diagnostic = "<testhost(4242):passwd_add_user_priv_lvl:236> PTR_IS_NULL: priv_file";
  const std::string not_opened =
      "Cannot open /etc/users_priv_lvl: Too many levels of symbolic links";
  EXPECT_THAT(rec::syslog_texts(), ElementsAre(diagnostic, not_opened, diagnostic, not_opened));
}

TEST_F(PrivLevelTest, ConcurrentAppendsAndRewritesInSeveralProcessesLoseNothing) {
  sandbox::write_file(kPriv, "anchor1:0\nanchor2:0\n");
  constexpr int kRounds = 60;
  const std::vector<std::function<bool(int)>> workers = {
      [](int i) { return passwd_change_user_priv_lvl("anchor1", i) == 0; },
      [](int i) { return passwd_change_user_priv_lvl("anchor2", i) == 0; },
      [](int i) { return libpasswd::passwd_add_user_priv_lvl("op1", i + 1) == 0; },
      [](int i) { return libpasswd::passwd_add_user_priv_lvl("op2", i + 1) == 0; },
  };
  std::vector<pid_t> children;
  for (const auto& work : workers) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 1; i <= kRounds; ++i) ok = work(i) && ok;
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  const std::string content = sandbox::read_file(kPriv);
  std::map<std::string, int> lines;
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find('\n', start);
    ++lines[content.substr(start, end - start)];
    start = end + 1;
  }
  EXPECT_EQ(lines["anchor1:60"], 1);
  EXPECT_EQ(lines["anchor2:60"], 1);
  for (int i = 1; i <= kRounds; ++i) {
    EXPECT_EQ(lines["op1:" + std::to_string(i + 1)], 1) << i;
    EXPECT_EQ(lines["op2:" + std::to_string(i + 1)], 1) << i;
  }
  EXPECT_EQ(lines.size(), 2u + 2u * kRounds);
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
}

// /etc of these tests is a tmpfs of 16 pages over the sandbox's overlay, holding only what the
// test puts there, filled to its last byte by a filler file: real write errors (ENOSPC) at the
// fixed paths. Unmounted again afterwards.
class FullDiskTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    // Only ever on top of the sandbox's own /etc.
    ASSERT_TRUE(sandbox::inside_private_namespace());
    ASSERT_EQ(mount("tmpfs", "/etc", "tmpfs", 0, "size=64k,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) {
      ASSERT_EQ(umount2("/etc", MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  // Writes into the tmpfs (sandbox::write_file refuses, as /etc is no longer the overlay).
  void put(const char* path, const std::string& content, mode_t mode) {
    ASSERT_TRUE(mounted_);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    ASSERT_EQ(close(fd), 0);
  }

  // Takes every free byte.
  void fill() {
    ASSERT_TRUE(mounted_);
    const int fd = open("/etc/filler", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string chunk(4096, 'f');
    ssize_t n;
    while ((n = write(fd, chunk.data(), chunk.size())) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_EQ(close(fd), 0);
  }

 private:
  bool mounted_ = false;
};

TEST_F(FullDiskTest, RewriteThatCannotWriteKeepsTheOldFileWhole) {
  // Written at the flush (short file) and inside the copy (a line beyond stdio's buffer).
  for (const std::string& before : {std::string("alice:1\nbob:5\n"), kLongLine + "bob:5\n"}) {
    put(kPriv, before, 0600);
    fill();
    EXPECT_EQ(passwd_change_user_priv_lvl("bob", 3), -1);
    EXPECT_EQ(content_of(kPriv), before);
    EXPECT_EQ(mode_of(kPriv), 0600u);
    EXPECT_FALSE(sandbox::exists(kPrivTemp));
    EXPECT_THAT(rec::syslog_texts(),
                ElementsAre("Cannot write /etc/users_priv_lvl.tmp: No space left on device"));
    ASSERT_EQ(unlink("/etc/filler"), 0);
    rec::reset();
  }
}

TEST_F(FullDiskTest, RemovalOfTheOnlyLinesNeedsNoSpace) {
  put(kPriv, "bob:5\n", 0600);
  fill();
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", -1), 0);
  EXPECT_FALSE(sandbox::exists(kPriv));
  EXPECT_FALSE(sandbox::exists(kPrivTemp));
}

struct AppendCase {
  const char* name;
  std::optional<std::string> before;
  const char* logged;
  friend void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }
};

class FullDiskAppendTest : public FullDiskTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(FullDiskAppendTest, AppendThatCannotWriteFailsAndLeavesTheFileAsItWas) {
  if (GetParam().before) put(kPriv, *GetParam().before, 0600);
  fill();
  EXPECT_EQ(libpasswd::passwd_add_user_priv_lvl("bob", 5), -1);
  EXPECT_EQ(content_of(kPriv), GetParam().before);
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(rec::Line{3, GetParam().logged}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, FullDiskAppendTest,
    ::testing::Values(
        AppendCase{"NoFile", std::nullopt,
                   "Cannot sync /etc/users_priv_lvl.tmp: No space left on device"},
        AppendCase{"LastPageFull", std::string(4089, 'a') + ":1\n" + "x:1\n",
                   "Cannot append to /etc/users_priv_lvl: No space left on device"},
        // Half of "bob:5\n" fits in the last page: that half must not stay behind.
        AppendCase{"LastPageNearlyFull", std::string(4090, 'a') + ":1\n",
                   "Cannot append to /etc/users_priv_lvl: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
