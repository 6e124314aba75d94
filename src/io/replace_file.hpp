// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The one way a text file of the library's own (and of passwdctl) is replaced. The new content
// goes to a temporary file in the file's folder, created O_EXCL and O_NOFOLLOW with mode 0600
// and given its final mode and owner by descriptor before the first byte; every write, the
// flush and the fsync are checked; the replaced version optionally gets a second name as its
// backup; the temporary file is renamed over the file and the folder is synced. A reader sees
// the old or the new file whole, nobody else can open the new one while it is written, and a
// power cut after a successful commit never brings the old one back. Every failure before the
// rename removes the temporary file and leaves the old file as it was.
//
// ReplaceFile never logs: a failure names its step and the errno it met, which the caller
// restores just before writing its own text. The caller holds the file's lock throughout.

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "io/fd_util.hpp"
#include "io/private_stream.hpp"

namespace libpasswd {

enum class ReplaceStep {
  // The old file (or its folder) could not be opened for another reason than its absence.
  OpenOld,
  Stat,        // fstat of the old file
  CreateTemp,  // the temporary file; also when the folder is missing and the file is to be made
  SetMode,     // fchmod of the temporary file
  SetOwner,    // fchown of the temporary file
  OpenStream,  // fdopen of the temporary file
  CloseOld,
  Sync,  // fflush or fsync of the temporary file
  CloseTemp,
  Backup,  // the backup name of the replaced version
  Rename,
  Remove,      // the file itself, when the new content is no file
  SyncFolder,  // fsync of the folder after the rename or the removal
};

struct ReplaceFailure {
  ReplaceStep step;
  int saved_errno;
};

struct ReplaceOptions {
  // The file's name in its folder.
  const char* name = nullptr;
  // The temporary file: `temp` and six characters that make it unique in the folder, or, with
  // fixed_temp, `temp` itself, removed first when a killed rewrite left it there.
  const char* temp = nullptr;
  bool fixed_temp = false;
  // A second name for the replaced version, made just before the rename; null for none.
  const char* backup = nullptr;
  // The new file takes the old file's mode, owner and group. Without an old file, or without
  // keep_old_attributes, it gets `mode`, and `owner` and `group` when set_owner.
  bool keep_old_attributes = false;
  mode_t mode = 0600;
  bool set_owner = false;
  uid_t owner = 0;
  gid_t group = 0;
  // True: a failed fchmod or fchown ends the replacement. False: it is only reported through
  // warnings(), and the temporary file stays private (0600, the caller's own).
  bool attributes_required = true;
  // Whether the old file is opened for reading (old_file()), and whether the streams get a
  // buffer of kStreamBuffer bytes (a caller that reads or writes whole blocks itself needs
  // none).
  bool read_old = true;
  bool buffer_old = true;
  bool buffer_out = true;
  // False: an old file that is a symbolic link is not opened through it; the replacement fails
  // (ELOOP) instead of reading the link's target and then putting a file in the link's place.
  bool follow_old = true;
};

class ReplaceFile {
 public:
  ReplaceFile() = default;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  ~ReplaceFile() { abandon(); }

  enum class Missing { Create, Stop };
  enum class Opened { Ready, Missing, Failed };

  // Opens the folder (or borrows `folder_fd` when it is not -1; `folder` then only names it),
  // the old file and the temporary file. Ready: out() takes the new content, old_file() is the
  // current file (null when there is none yet, with Missing::Create). Missing: there is no
  // file and `missing` was Stop; nothing was made. Failed: failure() says why; nothing is left.
  [[nodiscard]] Opened open(const char* folder, int folder_fd, const ReplaceOptions& options,
                            Missing missing) noexcept;

  FILE* old_file() const noexcept { return old_.get(); }
  FILE* out() const noexcept { return out_.get(); }
  // The temporary file as folder/name, once it is made.
  const char* temp_path() const noexcept { return temp_path_; }

  // Closes the old file; flushes, syncs and closes the new one; makes the backup; renames the
  // new file into place and syncs the folder. False: failure() says which step failed. Before
  // the rename the old file and its backup stay as they were; a failed folder sync comes after
  // the rename, with the new file in place but not known to be on the disk.
  [[nodiscard]] bool commit() noexcept;
  // For new content that is no file at all: closes both files, removes the temporary file and
  // then the file, and syncs the folder. False: failure() says which step failed.
  [[nodiscard]] bool commit_removal() noexcept;

  const ReplaceFailure& failure() const noexcept { return failure_; }
  // The failures that did not end the replacement (SetMode, SetOwner, Backup), in order.
  size_t warning_count() const noexcept { return warning_count_; }
  const ReplaceFailure& warning(size_t i) const noexcept { return warnings_[i]; }

  // Closes everything and removes the temporary file; errno stays as it was.
  void abandon() noexcept;

 private:
  // Record the failure (with errno) and abandon; false, or Opened::Failed.
  [[nodiscard]] bool fail(ReplaceStep step) noexcept;
  [[nodiscard]] Opened open_failed(ReplaceStep step) noexcept;
  void warn(ReplaceStep step) noexcept;
  [[nodiscard]] int create_temp() noexcept;

  // Declared ahead of the streams: a buffer must outlive its stream.
  StreamBuffer old_buffer_;
  StreamBuffer out_buffer_;
  UniqueFile old_;
  UniqueFile out_;
  UniqueFd temp_fd_;  // the descriptor until out_ owns it
  UniqueFd own_folder_;  // the folder, when it was not lent
  int folder_fd_ = -1;   // the folder, owned or lent
  bool temp_exists_ = false;
  ReplaceOptions options_{};
  char temp_path_[256] = {};
  const char* temp_name_ = temp_path_;  // the name inside temp_path_
  ReplaceFailure failure_{ReplaceStep::OpenOld, 0};
  ReplaceFailure warnings_[3] = {};
  size_t warning_count_ = 0;
};

// fsync of `folder`, after names in it were removed. 0, or -1 with errno set; a folder that
// does not exist holds nothing to sync and counts as done.
[[nodiscard]] int sync_folder(const char* folder) noexcept;

}  // namespace libpasswd
