// SPDX-License-Identifier: LGPL-2.1-or-later
// The history operations when the system fails them: a missing folder, a full file system, a
// file the caller may not read, a directory in the file's place, a refused rename, a backup that
// cannot be made; and many recordings at once.
#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "history_faults.hpp"
#include "history_fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace history_test;

namespace {

constexpr char kBefore[] = "user1:1:H1\nbob:1:B1\n";
constexpr char kBackupBefore[] = "user1:0:\n";

struct HistoryFaultTest : HistoryTest {
  // A history file and a backup of an earlier rewrite, which no failure may touch.
  void write_both() {
    write_history(kBefore);
    sandbox::write_file(kBackup, kBackupBefore, 0600);
  }
  void expect_both_unchanged() {
    EXPECT_EQ(history(), kBefore);
    EXPECT_EQ(backup(), kBackupBefore);
  }
};

TEST_F(HistoryFaultTest, MissingFolder) {
  sandbox::remove_tree(kFolder);
  EXPECT_EQ(passwd_save_old_pass("user1", "H1", 3), -1);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot create /mnt/net_fs/mnt/config/etc/opasswd temp file: "
                                       "No such file or directory"}));
  rec::reset();
  // Trimming and the check find no history, and say nothing.
  EXPECT_EQ(passwd_clear_old_pass(3), 0);
  EXPECT_EQ(passwd_clear_old_pass(0), 0);
  EXPECT_EQ(passwd_check_old_pass("user1", "H1", 1), 0);
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
  EXPECT_FALSE(sandbox::exists(kFolder));
}

TEST_F(HistoryFaultTest, FileSystemFullWhileWriting) {
  ASSERT_TRUE(history_faults::mount_small_tmpfs(kFolder, 256 * 1024)) << std::strerror(errno);
  // 150 KiB of entries fit once, not twice, and more than the stream's buffer: the copy fails
  // while the lines are written.
  std::string big;
  for (int i = 0; big.size() < 150 * 1024; ++i) big += "user" + std::to_string(i) + ":1:H1\n";
  write_history(big);
  sandbox::write_file(kBackup, kBackupBefore, 0600);

  EXPECT_EQ(passwd_save_old_pass("user1", "H2", 3), -1);
  EXPECT_EQ(passwd_clear_old_pass(3), -1);
  EXPECT_EQ(history(), big);
  EXPECT_EQ(backup(), kBackupBefore);
  // A line that cannot be written is not logged.
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(HistoryFaultTest, FileSystemFullAtSync) {
  ASSERT_TRUE(history_faults::mount_small_tmpfs(kFolder, 64 * 1024)) << std::strerror(errno);
  write_both();
  // The few bytes of the new file stay in the stream's buffer until the flush before the sync.
  ASSERT_TRUE(history_faults::fill_up(std::string(kFolder) + "/filler"));

  EXPECT_EQ(passwd_save_old_pass("user1", "H2", 3), -1);
  EXPECT_EQ(passwd_clear_old_pass(3), -1);
  expect_both_unchanged();
  const rec::Line sync_failed{3, "Error while syncing temporary opasswd file: No space left on device"};
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(sync_failed, sync_failed));
}

// A disk that cannot write back: the fsync of the new file (the first) or of the folder after
// the rename (the second) fails with EIO. Before the rename both files stay as they were; after
// it the new file is in place but not known to be on the disk, and the call says so.
struct SyncCase {
  const char* name;
  int (*operation)();
  int failing_sync;  // 1: the new file's, 2: the folder's
  const char* message;
  const char* history_after;  // null: no file
  const char* backup_after;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

constexpr char kFileSyncFailed[] = "Error while syncing temporary opasswd file: Input/output error";
constexpr char kFolderSyncFailed[] =
    "Error while syncing /mnt/net_fs/mnt/config/etc/opasswd folder: Input/output error";

constexpr char kBeforeWithComment[] = "user1:1:H1\nbob:1:B1\n# trimmed away\n";

struct HistorySyncTest : HistoryFaultTest, ::testing::WithParamInterface<SyncCase> {};

TEST_P(HistorySyncTest, FailsAndKeepsTheOldFileUntilTheRename) {
  const SyncCase& c = GetParam();
  write_history(kBeforeWithComment);
  sandbox::write_file(kBackup, kBackupBefore, 0600);
  rec::arm("fsync", {.nth = c.failing_sync});
  EXPECT_EQ(c.operation(), -1);
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(rec::Line{3, c.message}));
  EXPECT_EQ(sandbox::exists(kHistory) ? history() : "<none>",
            c.history_after ? c.history_after : "<none>");
  EXPECT_EQ(sandbox::exists(kBackup) ? backup() : "<none>",
            c.backup_after ? c.backup_after : "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HistorySyncTest,
    ::testing::Values(SyncCase{"RecordFile", [] { return passwd_save_old_pass("user1", "H2", 3); },
                               1, kFileSyncFailed, kBeforeWithComment, kBackupBefore},
                      SyncCase{"RecordFolder",
                               [] { return passwd_save_old_pass("user1", "H2", 3); }, 2,
                               kFolderSyncFailed, "user1:2:H1,H2\nbob:1:B1\n# trimmed away\n",
                               kBeforeWithComment},
                      SyncCase{"TrimFile", [] { return passwd_clear_old_pass(3); }, 1,
                               kFileSyncFailed, kBeforeWithComment, kBackupBefore},
                      SyncCase{"TrimFolder", [] { return passwd_clear_old_pass(3); }, 2,
                               kFolderSyncFailed, "user1:1:H1\nbob:1:B1\n", kBeforeWithComment},
                      // The removal has nothing to sync but the folder.
                      SyncCase{"RemoveFolder", [] { return passwd_clear_old_pass(0); }, 1,
                               kFolderSyncFailed, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryFaultTest, UnreadableFile) {
  write_both();
  ASSERT_EQ(chmod(kHistory, 0000), 0);
  int recorded = 0, trimmed = 0, checked = 0;
  {
    history_faults::WithoutFileAccessOverride guard;
    ASSERT_TRUE(guard.ok()) << "cannot drop CAP_DAC_OVERRIDE";
    recorded = passwd_save_old_pass("user1", "H2", 3);
    trimmed = passwd_clear_old_pass(3);
    checked = passwd_check_old_pass("user1", "H1", 1);
  }
  EXPECT_EQ(recorded, -1);
  EXPECT_EQ(trimmed, -1);
  // The check counts an unreadable history as none.
  EXPECT_EQ(checked, 0);
  const rec::Line denied{3, "Cannot open /mnt/net_fs/mnt/config/etc/opasswd: Permission denied"};
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(denied, denied, denied));
  expect_both_unchanged();
}

// getline fails on a directory: the rewrite stops instead of writing a file without the rest.
TEST_F(HistoryFaultTest, ReadErrorAbandonsTheRewrite) {
  ASSERT_EQ(mkdir(kHistory, 0700), 0);
  sandbox::write_file(std::string(kHistory) + "/entry", "x\n");
  sandbox::write_file(kBackup, kBackupBefore, 0600);
  EXPECT_EQ(passwd_save_old_pass("user1", "H1", 3), -1);
  EXPECT_EQ(passwd_clear_old_pass(3), -1);
  const rec::Line read_failed{3, "Error while reading old opasswd file: Is a directory"};
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(read_failed, read_failed));
  EXPECT_EQ(passwd_check_old_pass("user1", "H1", 1), 0);
  struct stat st {};
  ASSERT_EQ(stat(kHistory, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(backup(), kBackupBefore);
}

TEST_F(HistoryFaultTest, FailedRenameIsAFailure) {
  write_both();
  rec::arm("rename", {.code = EXDEV});
  EXPECT_EQ(passwd_save_old_pass("user1", "H2", 3), -1);
  rec::arm("rename", {.code = EIO});
  EXPECT_EQ(passwd_clear_old_pass(3), -1);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot rename /mnt/net_fs/mnt/config/etc/opasswd: "
                                       "Invalid cross-device link"},
                          rec::Line{3, "Cannot rename /mnt/net_fs/mnt/config/etc/opasswd: "
                                       "Input/output error"}));
  EXPECT_EQ(history(), kBefore);
  // The backup was made before the rename: a second name of the unchanged file.
  EXPECT_EQ(backup(), kBefore);
}

TEST_F(HistoryFaultTest, BackupThatCannotBeMadeIsOnlyLogged) {
  write_history(kBefore);
  ASSERT_EQ(mkdir(kBackup, 0700), 0);
  sandbox::write_file(std::string(kBackup) + "/keep", "x\n");
  EXPECT_EQ(passwd_save_old_pass("user1", "H2", 3), 0);
  EXPECT_EQ(history(), "user1:2:H1,H2\nbob:1:B1\n");
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot create backup file of /mnt/net_fs/mnt/config/etc/"
                                       "opasswd: File exists"}));
}

TEST_F(HistoryFaultTest, LockFileThatCannotBeOpenedStopsTheRewrite) {
  write_both();
  ASSERT_EQ(mkdir(kLock, 0700), 0);
  EXPECT_EQ(passwd_save_old_pass("user1", "H2", 3), -1);
  EXPECT_EQ(passwd_clear_old_pass(3), -1);
  // The removal too: unlocked, a rewrite running meanwhile could put the file back.
  EXPECT_EQ(passwd_clear_old_pass(0), -1);
  const rec::Line cannot_lock{3, "Cannot lock /mnt/net_fs/mnt/config/etc/opasswd.lock: Is a directory"};
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(cannot_lock, cannot_lock, cannot_lock));
  expect_both_unchanged();
  // The check takes no lock.
  EXPECT_EQ(passwd_check_old_pass("user1", "H1", 1), -1);
}

// A folder the caller may not write: the removal fails for each file that stays, and says so.
TEST_F(HistoryFaultTest, RemovalInAFolderThatCannotBeWrittenFails) {
  write_both();
  sandbox::write_file(kLock, "", 0600);
  ASSERT_EQ(chmod(kFolder, 0555), 0);
  int removed = 0;
  {
    history_faults::WithoutFileAccessOverride guard;
    ASSERT_TRUE(guard.ok()) << "cannot drop CAP_DAC_OVERRIDE";
    removed = passwd_clear_old_pass(0);
  }
  ASSERT_EQ(chmod(kFolder, 0755), 0);
  EXPECT_EQ(removed, -1);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot remove /mnt/net_fs/mnt/config/etc/opasswd: "
                                       "Permission denied"},
                          rec::Line{3, "Cannot remove /mnt/net_fs/mnt/config/etc/opasswd.old: "
                                       "Permission denied"}));
  expect_both_unchanged();
}

// Each worker records its own user `kRounds` times; with the lock no recording is lost.
constexpr int kWorkers = 8;
constexpr int kRounds = 20;

void record_rounds(int worker, int* failures) {
  const std::string user = "op" + std::to_string(worker);
  for (int round = 0; round < kRounds; ++round) {
    const std::string hash = "H" + std::to_string(worker) + "x" + std::to_string(round);
    if (passwd_save_old_pass(user.c_str(), hash.c_str(), kRounds) != 0) ++*failures;
  }
}

std::string expected_line(int worker) {
  std::string line = "op" + std::to_string(worker) + ":" + std::to_string(kRounds) + ":";
  for (int round = 0; round < kRounds; ++round) {
    if (round != 0) line += ",";
    line += "H" + std::to_string(worker) + "x" + std::to_string(round);
  }
  return line + "\n";
}

void expect_every_recording(const std::string& file) {
  for (int worker = 0; worker < kWorkers; ++worker) {
    EXPECT_NE(file.find(expected_line(worker)), std::string::npos) << "op" << worker;
  }
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), kWorkers);
}

TEST_F(HistoryFaultTest, ConcurrentProcessesLoseNoRecording) {
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int worker = 0; worker < kWorkers; ++worker) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // All start together, once the parent closes its end.
      close(start[1]);
      char c;
      (void)!read(start[0], &c, 1);
      int failures = 0;
      record_rounds(worker, &failures);
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  expect_every_recording(history());
}

TEST_F(HistoryFaultTest, ConcurrentThreadsLoseNoRecording) {
  std::vector<int> failures(kWorkers, 0);
  std::vector<std::thread> threads;
  for (int worker = 0; worker < kWorkers; ++worker) {
    threads.emplace_back(record_rounds, worker, &failures[worker]);
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(failures, ::testing::Each(0));
  expect_every_recording(history());
}

}  // namespace
