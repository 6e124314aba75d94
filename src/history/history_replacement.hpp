// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <stdio.h>

#include "history/line_reading.hpp"
#include "io/file_lock.hpp"
#include "io/replace_file.hpp"

namespace libpasswd {

// Replaces the history file through ReplaceFile: a temporary file beside it with the old file's
// mode, owner and group (0600 and root for a new file) from before its first byte, synced and
// renamed into place, the folder synced after; the replaced version stays under the backup
// name. The lock file is held from before the old file is opened until the object is gone.
// Every failure is written to the system log here; a replacement that is not committed is
// abandoned by the destructor, which closes both streams and removes the temporary file.
class HistoryReplacement {
 public:
  HistoryReplacement() = default;
  HistoryReplacement(const HistoryReplacement&) = delete;
  HistoryReplacement& operator=(const HistoryReplacement&) = delete;

  enum class Missing { Create, Stop };
  enum class Opened { Ready, NoHistory, Failed };
  // Ready: out() takes the new content and old_file() is the current file, or null when there
  // is none yet (with Missing::Create). NoHistory: there is no history file and `missing` was
  // Stop; nothing was created. Failed: logged; nothing is left behind.
  [[nodiscard]] Opened open(Missing missing) noexcept;

  FILE* old_file() const noexcept { return file_.old_file(); }
  FILE* out() const noexcept { return file_.out(); }

  // Closes the old file, flushes, syncs and closes the new one, makes the backup, renames the
  // new file into place and syncs the folder. 0, or -1 (logged); before the rename the history
  // file is as it was.
  [[nodiscard]] int commit() noexcept;

 private:
  // Declared first so that it is released last, after the temporary file is gone.
  FileLock lock_;
  ReplaceFile file_;
};

// What a rewrite returns when reading the old file stopped short of its end: -1 for a read
// error (logged), -2 when the block could not grow, -1 (not logged) when the kept lines could
// not be written.
[[nodiscard]] int rewrite_read_failure(BlockLines::Read read) noexcept;

// The result of a rewrite (recording or trimming) as it is, with its reason noted:
// PASSWD_E_HISTORY_FILE for -1, PASSWD_E_NOMEM for -2.
[[nodiscard]] int note_rewrite_result(int result) noexcept;

// Removes the history file and its backup, under the history lock (and what killed rewrites
// left), and syncs the folder. 0, also when the folder does not exist; -1 (logged) when the
// lock cannot be taken, a file that exists cannot be removed or the folder cannot be synced.
[[nodiscard]] int remove_history() noexcept;

// Removes the temporary files ("opasswd.tmp" and six characters) of rewrites that were killed
// before their rename. Only for a holder of the history lock: no running rewrite has one then.
void remove_stale_temporaries() noexcept;

}  // namespace libpasswd
