#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "history/history_file.hpp"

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

// A new history file is readable by root alone.
constexpr mode_t kNewFileMode = 0600;

}  // namespace

int rewrite_read_failure(LineBuffer::Read read) noexcept {
  if (read == LineBuffer::Read::NoMemory) return -2;
  // Going on would write a new file without the rest of the old one.
  syslog(LOG_ERR, kReadFailed);
  return -1;
}

FileLock lock_history() noexcept {
  FileLock lock;
  (void)lock.acquire(kHistoryLockPath);
  if (lock.held()) remove_stale_temporaries();
  return lock;
}

void remove_stale_temporaries() noexcept {
  // Every rewrite holds the lock while its temporary file exists, so under the lock any name
  // the template makes is the leftover of a rewrite that was killed before its rename; its
  // unique name would never be reused.
  const int saved = errno;
  DIR* dir = opendir(kHistoryFolder);
  if (dir == nullptr) {
    errno = saved;
    return;
  }
  const size_t prefix = std::strlen(kHistoryTempPrefix);
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, kHistoryTempPrefix, prefix) == 0 &&
        std::strlen(entry->d_name) == prefix + kTempSuffixLength) {
      (void)unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  (void)closedir(dir);
  errno = saved;
}

SafeReplacement::~SafeReplacement() { abandon(); }

void SafeReplacement::abandon() noexcept {
  // Only the failure paths get here with something open; errno is theirs to report.
  const int saved = errno;
  if (old_ != nullptr) (void)fclose(old_);
  old_ = nullptr;
  if (out_ != nullptr) (void)fclose(out_);
  out_ = nullptr;
  if (temp_fd_ >= 0) (void)close(temp_fd_);
  temp_fd_ = -1;
  if (temp_exists_) (void)unlink(temp_path_);
  temp_exists_ = false;
  errno = saved;
}

SafeReplacement::Opened SafeReplacement::open(Missing missing) noexcept {
  std::memcpy(temp_path_, kHistoryTempTemplate, sizeof temp_path_);

  // Without the folder there is no lock file to take, and nothing to lose either: the history
  // file is missing too, and a temporary file cannot be made there.
  if (!lock_.acquire(kHistoryLockPath) && errno != ENOENT) {
    syslog(LOG_ERR, kCannotLock, kHistoryLockPath);
    return Opened::Failed;
  }
  if (lock_.held()) remove_stale_temporaries();

  old_ = fopen(kHistoryPath, "re");
  if (old_ == nullptr) {
    if (errno != ENOENT) {
      syslog(LOG_ERR, kCannotOpen, kHistoryPath);
      return Opened::Failed;
    }
    if (missing == Missing::Stop) return Opened::NoHistory;
  }
  if (old_ != nullptr) old_buffer_.attach(old_);

  struct stat st {};
  if (old_ != nullptr && fstat(fileno(old_), &st) != 0) {
    syslog(LOG_ERR, kCannotStat, kHistoryPath);
    abandon();
    return Opened::Failed;
  }

  temp_fd_ = mkostemp(temp_path_, O_CLOEXEC);
  if (temp_fd_ < 0) {
    syslog(LOG_ERR, kCannotCreateTemp, kHistoryPath);
    abandon();
    return Opened::Failed;
  }
  temp_exists_ = true;

  const mode_t mode = old_ != nullptr ? (st.st_mode & 07777) : kNewFileMode;
  const uid_t owner = old_ != nullptr ? st.st_uid : 0;
  const gid_t group = old_ != nullptr ? st.st_gid : 0;
  // A file with the wrong mode or owner is still a better history than none: go on.
  if (fchmod(temp_fd_, mode) != 0) syslog(LOG_ERR, kCannotSetMode, kHistoryPath);
  if (fchown(temp_fd_, owner, group) != 0) syslog(LOG_ERR, kCannotSetOwner, kHistoryPath);

  out_ = fdopen(temp_fd_, "w+");
  if (out_ == nullptr) {
    syslog(LOG_ERR, kCannotFdopen, temp_path_);
    abandon();
    return Opened::Failed;
  }
  temp_fd_ = -1;  // the stream owns it now
  out_buffer_.attach(out_);
  return Opened::Ready;
}

int SafeReplacement::commit() noexcept {
  if (old_ != nullptr) {
    FILE* old = old_;
    old_ = nullptr;  // fclose releases the stream even when it fails
    if (fclose(old) != 0) {
      syslog(LOG_ERR, kCloseOldFailed);
      abandon();
      return -1;
    }
  }

  if (fflush(out_) != 0 || fsync(fileno(out_)) != 0) {
    syslog(LOG_ERR, kSyncFailed);
    abandon();
    return -1;
  }

  FILE* out = out_;
  out_ = nullptr;
  if (fclose(out) != 0) {
    syslog(LOG_ERR, kCloseTempFailed);
    abandon();
    return -1;
  }

  // The backup becomes a second name of the version the rename replaces; the first rewrite
  // finds no history file and leaves no backup.
  (void)unlink(kHistoryBackupPath);
  if (link(kHistoryPath, kHistoryBackupPath) != 0 && errno != ENOENT) {
    syslog(LOG_ERR, kCannotBackup, kHistoryPath);
  }

  if (rename(temp_path_, kHistoryPath) != 0) {
    syslog(LOG_ERR, kCannotRename, kHistoryPath);
    abandon();
    return -1;
  }
  temp_exists_ = false;  // the name is the history file's now
  return 0;
}

}  // namespace libpasswd
