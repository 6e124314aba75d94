// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io/replace_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace libpasswd {
namespace {

// The characters mkstemp fills its template with.
constexpr char kNameChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kUniqueLength = 6;
// Names tried before giving up with EEXIST; each is one of 62^6.
constexpr int kUniqueTries = 100;

// Created private: nobody but the caller can open the file before its final mode is set.
constexpr int kTempFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kTempMode = 0600;

uint64_t random_bits() noexcept {
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) {
    return bits;
  }
  // Early in boot there may be no entropy yet; O_EXCL keeps even a guessable name safe.
  timespec now{};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  static std::atomic<uint64_t> counter{0};
  return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
         (static_cast<uint64_t>(getpid()) << 40) ^ (++counter * 0x9e3779b97f4a7c15ull);
}

}  // namespace

int sync_folder(const char* folder) noexcept {
  const UniqueFd fd(open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? 0 : -1;
  return fsync(fd.get()) == 0 ? 0 : -1;  // the close keeps errno
}

bool ReplaceFile::fail(ReplaceStep step) noexcept {
  failure_ = {step, errno};
  abandon();
  return false;
}

ReplaceFile::Opened ReplaceFile::open_failed(ReplaceStep step) noexcept {
  (void)fail(step);
  return Opened::Failed;
}

void ReplaceFile::warn(ReplaceStep step) noexcept {
  if (warning_count_ < sizeof warnings_ / sizeof warnings_[0]) {
    warnings_[warning_count_++] = {step, errno};
  }
}

void ReplaceFile::abandon() noexcept {
  // Only the failure paths get here with something open; errno is theirs to report.
  const int saved = errno;
  old_.reset();
  out_.reset();
  temp_fd_.reset();
  if (temp_exists_) (void)unlinkat(folder_fd_, temp_name_, 0);
  temp_exists_ = false;
  own_folder_.reset();
  folder_fd_ = -1;
  errno = saved;
}

int ReplaceFile::create_temp() noexcept {
  if (options_.fixed_temp) {
    // A holder of the lock is the only writer of this name: whatever is there is the leftover
    // of a rewrite that was killed, and O_EXCL below would refuse it.
    if (unlinkat(folder_fd_, temp_name_, 0) != 0 && errno != ENOENT) return -1;
    return openat(folder_fd_, temp_name_, kTempFlags, kTempMode);
  }
  char* suffix = temp_path_ + std::strlen(temp_path_) - kUniqueLength;
  for (int attempt = 0; attempt < kUniqueTries; ++attempt) {
    uint64_t bits = random_bits();
    for (size_t i = 0; i < kUniqueLength; ++i) {
      suffix[i] = kNameChars[bits % (sizeof kNameChars - 1)];
      bits /= sizeof kNameChars - 1;
    }
    const int fd = openat(folder_fd_, temp_name_, kTempFlags, kTempMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

ReplaceFile::Opened ReplaceFile::open(const char* folder, int folder_fd,
                                      const ReplaceOptions& options, Missing missing) noexcept {
  abandon();
  options_ = options;
  warning_count_ = 0;

  // folder/temp, with room for the six characters of a unique name.
  const size_t folder_length = std::strlen(folder);
  const size_t temp_length = std::strlen(options.temp);
  const size_t suffix = options.fixed_temp ? 0 : kUniqueLength;
  if (folder_length + 1 + temp_length + suffix >= sizeof temp_path_) {
    errno = ENAMETOOLONG;
    return open_failed(ReplaceStep::CreateTemp);
  }
  std::memcpy(temp_path_, folder, folder_length);
  temp_path_[folder_length] = '/';
  std::memcpy(temp_path_ + folder_length + 1, options.temp, temp_length);
  std::memset(temp_path_ + folder_length + 1 + temp_length, 'X', suffix);
  temp_path_[folder_length + 1 + temp_length + suffix] = '\0';
  temp_name_ = temp_path_ + folder_length + 1;

  if (folder_fd >= 0) {
    folder_fd_ = folder_fd;
  } else {
    own_folder_.reset(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (own_folder_.get() < 0) {
      // Without the folder there is no old file either, and a new one cannot be made: the
      // failure is the one the path of the file or of its temporary file would have met.
      if (errno != ENOENT) return open_failed(ReplaceStep::OpenOld);
      if (missing == Missing::Stop) return Opened::Missing;
      return open_failed(ReplaceStep::CreateTemp);
    }
    folder_fd_ = own_folder_.get();
  }

  struct stat old_status {};
  bool have_old = false;
  if (options.read_old) {
    UniqueFd old_fd(openat(folder_fd_, options.name,
                           O_RDONLY | O_CLOEXEC | (options.follow_old ? 0 : O_NOFOLLOW)));
    if (old_fd.get() < 0) {
      if (errno != ENOENT) return open_failed(ReplaceStep::OpenOld);
      if (missing == Missing::Stop) {
        abandon();
        return Opened::Missing;
      }
    } else {
      old_.reset(fdopen(old_fd.get(), "r"));
      if (!old_) return open_failed(ReplaceStep::OpenOld);  // old_fd closes, errno kept
      const int fd = old_fd.release();  // the stream owns it now
      if (options.buffer_old) old_buffer_.attach(old_.get());
      if (fstat(fd, &old_status) != 0) return open_failed(ReplaceStep::Stat);
      have_old = true;
    }
  }

  temp_fd_.reset(create_temp());
  if (temp_fd_.get() < 0) return open_failed(ReplaceStep::CreateTemp);
  temp_exists_ = true;

  // The final mode and owner before the first byte: the file is never readable by more
  // than it will be, whatever the caller's umask.
  const bool copy = options.keep_old_attributes && have_old;
  const mode_t mode = copy ? (old_status.st_mode & 07777) : options.mode;
  if (fchmod(temp_fd_.get(), mode) != 0) {
    if (options.attributes_required) return open_failed(ReplaceStep::SetMode);
    warn(ReplaceStep::SetMode);
  }
  if (copy || options.set_owner) {
    const uid_t owner = copy ? old_status.st_uid : options.owner;
    const gid_t group = copy ? old_status.st_gid : options.group;
    if (fchown(temp_fd_.get(), owner, group) != 0) {
      if (options.attributes_required) return open_failed(ReplaceStep::SetOwner);
      warn(ReplaceStep::SetOwner);
    } else if ((mode & (S_ISUID | S_ISGID)) != 0 && fchmod(temp_fd_.get(), mode) != 0) {
      // A change of owner clears the setuid bit, and the setgid bit of a group-executable
      // file, even for root: they are set again.
      if (options.attributes_required) return open_failed(ReplaceStep::SetMode);
      warn(ReplaceStep::SetMode);
    }
  }

  out_.reset(fdopen(temp_fd_.get(), "w"));
  if (!out_) return open_failed(ReplaceStep::OpenStream);
  (void)temp_fd_.release();  // the stream owns it now
  if (options.buffer_out) out_buffer_.attach(out_.get());
  return Opened::Ready;
}

bool ReplaceFile::commit() noexcept {
  // fclose releases the stream even when it fails.
  if (old_ && fclose(old_.release()) != 0) return fail(ReplaceStep::CloseOld);
  // Every byte on the disk before the new file can take the old one's place: a rename that
  // reached the disk ahead of the data would leave an empty or partial file after a power cut.
  if (fflush(out_.get()) != 0 || fsync(fileno(out_.get())) != 0) return fail(ReplaceStep::Sync);
  if (fclose(out_.release()) != 0) return fail(ReplaceStep::CloseTemp);

  if (options_.backup != nullptr) {
    // The backup becomes a second name of the version the rename replaces; with no file yet
    // there is none to keep.
    (void)unlinkat(folder_fd_, options_.backup, 0);
    if (linkat(folder_fd_, options_.name, folder_fd_, options_.backup, 0) != 0 && errno != ENOENT) {
      warn(ReplaceStep::Backup);
    }
  }
  if (renameat(folder_fd_, temp_name_, folder_fd_, options_.name) != 0) {
    return fail(ReplaceStep::Rename);
  }
  temp_exists_ = false;  // the name is the file's now
  // The rename is on the disk only once the folder is.
  if (fsync(folder_fd_) != 0) return fail(ReplaceStep::SyncFolder);
  abandon();  // closes the folder
  return true;
}

bool ReplaceFile::commit_removal() noexcept {
  if (old_ && fclose(old_.release()) != 0) return fail(ReplaceStep::CloseOld);
  // Nothing written is kept; the stream's own errors do not matter.
  out_.reset();
  // The temporary file goes first, so that a process killed in between leaves no temporary
  // file beside a file that a later call would find and rewrite.
  if (temp_exists_) (void)unlinkat(folder_fd_, temp_name_, 0);
  temp_exists_ = false;
  if (unlinkat(folder_fd_, options_.name, 0) != 0 && errno != ENOENT) {
    return fail(ReplaceStep::Remove);
  }
  if (fsync(folder_fd_) != 0) return fail(ReplaceStep::SyncFolder);
  abandon();
  return true;
}

}  // namespace libpasswd
