// SPDX-License-Identifier: LGPL-2.1-or-later
#include "history/history_replacement.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "frame/reason.hpp"
#include "history/history_file.hpp"
#include "io/fd_util.hpp"

namespace libpasswd {
namespace {

constexpr char kCannotLock[] = "Cannot lock %s: %m";
constexpr char kCannotStat[] = "Cannot stat %s: %m";
constexpr char kCannotCreateTemp[] = "Cannot create %s temp file: %m";
constexpr char kCannotSetMode[] = "Cannot set permissions of %s temp file: %m";
constexpr char kCannotSetOwner[] = "Cannot set owner/group of %s temp file: %m";
constexpr char kCannotFdopen[] = "Cannot fdopen %s: %m";
constexpr char kCloseOldFailed[] = "Error while closing old opasswd file: %m";
constexpr char kSyncFailed[] = "Error while syncing temporary opasswd file: %m";
constexpr char kCloseTempFailed[] = "Error while closing temporary opasswd file: %m";
constexpr char kCannotBackup[] = "Cannot create backup file of %s: %m";
constexpr char kCannotRename[] = "Cannot rename %s: %m";
constexpr char kReadFailed[] = "Error while reading old opasswd file: %m";
constexpr char kSyncFolderFailed[] = "Error while syncing %s folder: %m";
constexpr char kCannotRemove[] = "Cannot remove %s: %m";

// A new history file is readable by root alone.
constexpr mode_t kNewFileMode = 0600;

}  // namespace

int note_rewrite_result(int result) noexcept {
  if (result == -1) note_failure(PASSWD_E_HISTORY_FILE);
  if (result == -2) note_failure(PASSWD_E_NOMEM);
  return result;
}

int rewrite_read_failure(BlockLines::Read read) noexcept {
  if (read == BlockLines::Read::NoMemory) return -2;
  if (read == BlockLines::Read::WriteFailed) return -1;
  // Going on would write a new file without the rest of the old one.
  syslog(LOG_ERR, kReadFailed);
  return -1;
}

void remove_stale_temporaries() noexcept {
  // Every rewrite holds the lock while its temporary file exists, so under the lock any name
  // the template makes is the leftover of a rewrite that was killed before its rename; its
  // unique name would never be reused.
  const int saved = errno;
  {
    // Closed before errno is put back.
    const UniqueDir dir(opendir(kHistoryFolder));
    const size_t prefix = std::strlen(kHistoryTempPrefix);
    while (dir) {
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      if (std::strncmp(entry->d_name, kHistoryTempPrefix, prefix) == 0 &&
          std::strlen(entry->d_name) == prefix + kTempSuffixLength) {
        (void)unlinkat(dirfd(dir.get()), entry->d_name, 0);
      }
    }
  }
  errno = saved;
}

namespace {

// The history file's replacement: the old file's mode, owner and group, or root's alone for a
// new file. A failed fchmod or fchown is logged and the rewrite goes on: the temporary file is
// then still private, and a history with the wrong mode beats none.
ReplaceOptions history_options() noexcept {
  ReplaceOptions options;
  options.name = kHistoryPath + sizeof kHistoryFolder;
  options.temp = kHistoryTempPrefix;
  options.backup = kHistoryBackupPath + sizeof kHistoryFolder;
  options.keep_old_attributes = true;
  options.mode = kNewFileMode;
  options.set_owner = true;
  options.owner = 0;
  options.group = 0;
  options.attributes_required = false;
  // The rewrites read the old file a block at a time (BlockLines), straight into the block.
  options.buffer_old = false;
  return options;
}

// The failed step's errno, for the %m of the line that reports it.
void restore(const ReplaceFailure& failure) noexcept { errno = failure.saved_errno; }

void log_warnings(const ReplaceFile& file, size_t from) noexcept {
  for (size_t i = from; i < file.warning_count(); ++i) {
    const ReplaceFailure& w = file.warning(i);
    restore(w);
    switch (w.step) {
      case ReplaceStep::SetMode: syslog(LOG_ERR, kCannotSetMode, kHistoryPath); break;
      case ReplaceStep::SetOwner: syslog(LOG_ERR, kCannotSetOwner, kHistoryPath); break;
      case ReplaceStep::Backup: syslog(LOG_ERR, kCannotBackup, kHistoryPath); break;
      default: break;
    }
  }
}

}  // namespace

HistoryReplacement::Opened HistoryReplacement::open(Missing missing) noexcept {
  // Without the folder there is no lock file to take, and nothing to lose either: the history
  // file is missing too, and a temporary file cannot be made there.
  if (!lock_.acquire(kHistoryLockPath) && errno != ENOENT) {
    syslog(LOG_ERR, kCannotLock, kHistoryLockPath);
    return Opened::Failed;
  }
  if (lock_.held()) remove_stale_temporaries();

  const ReplaceOptions options = history_options();
  const ReplaceFile::Missing when_missing =
      missing == Missing::Stop ? ReplaceFile::Missing::Stop : ReplaceFile::Missing::Create;
  switch (file_.open(kHistoryFolder, -1, options, when_missing)) {
    case ReplaceFile::Opened::Ready: log_warnings(file_, 0); return Opened::Ready;
    case ReplaceFile::Opened::Missing: return Opened::NoHistory;
    case ReplaceFile::Opened::Failed: break;
  }
  log_warnings(file_, 0);
  restore(file_.failure());
  switch (file_.failure().step) {
    case ReplaceStep::OpenOld: syslog(LOG_ERR, kCannotOpen, kHistoryPath); break;
    case ReplaceStep::Stat: syslog(LOG_ERR, kCannotStat, kHistoryPath); break;
    case ReplaceStep::OpenStream: syslog(LOG_ERR, kCannotFdopen, file_.temp_path()); break;
    default: syslog(LOG_ERR, kCannotCreateTemp, kHistoryPath); break;
  }
  return Opened::Failed;
}

int HistoryReplacement::commit() noexcept {
  const size_t logged = file_.warning_count();
  const bool committed = file_.commit();
  // The backup's warning comes before any failure of the rename that follows it.
  log_warnings(file_, logged);
  if (committed) return 0;
  restore(file_.failure());
  switch (file_.failure().step) {
    case ReplaceStep::CloseOld: syslog(LOG_ERR, kCloseOldFailed); break;
    case ReplaceStep::Sync: syslog(LOG_ERR, kSyncFailed); break;
    case ReplaceStep::CloseTemp: syslog(LOG_ERR, kCloseTempFailed); break;
    case ReplaceStep::Rename: syslog(LOG_ERR, kCannotRename, kHistoryPath); break;
    default: syslog(LOG_ERR, kSyncFolderFailed, kHistoryPath); break;
  }
  return -1;
}

int remove_history() noexcept {
  // Under the lock, so that no rewrite running now puts the file back afterwards. Without the
  // folder there is no lock file to take, and no history either.
  FileLock lock;
  if (!lock.acquire(kHistoryLockPath)) {
    if (errno == ENOENT) return 0;
    syslog(LOG_ERR, kCannotLock, kHistoryLockPath);
    return -1;
  }
  remove_stale_temporaries();
  int result = 0;
  for (const char* path : {kHistoryPath, kHistoryBackupPath}) {
    if (unlink(path) != 0 && errno != ENOENT) {
      syslog(LOG_ERR, kCannotRemove, path);
      result = -1;
    }
  }
  // Gone for good only once the folder is on the disk: a power cut would bring both back.
  if (sync_folder(kHistoryFolder) != 0) {
    syslog(LOG_ERR, kSyncFolderFailed, kHistoryPath);
    return -1;
  }
  return result;
}

}  // namespace libpasswd
