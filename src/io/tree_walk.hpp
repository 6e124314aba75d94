// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Walks over a folder tree whose owner may change it while the walk runs (a home directory):
// the owner walk of the device stand-in (lh_dir_chown_recursive) and the library's removal of a
// home. Everything goes by descriptors: each entry is opened once by name relative to its
// folder's descriptor, without following a link (O_PATH | O_NOFOLLOW), looked at through that
// descriptor and changed through it, so an entry swapped for a link or for another file between
// two steps is never followed. Two kinds of entry are left as they are, each reported:
//
// - a non-folder with more than one link: another name of it may stand anywhere on the file
//   system (a root file that the home's owner linked into the home), and giving it away or
//   removing it would change that file too;
// - an entry on another mount (another file system, or a bind mount of the same one): it is
//   not part of the tree, and the walk never enters it.
//
// The walk holds a fixed number of descriptors whatever the depth: it keeps the descriptor of
// the folder it is in, and the (device, inode) of each folder above it with the names still to
// visit there; it climbs back through "..", checked against the recorded (device, inode), so a
// folder moved elsewhere while the walk was in it stops the walk instead of leading it out of
// the tree.

#include <sys/types.h>

#include <cstddef>

namespace libpasswd {

enum class TreeLeft {
  HardLinked,       // a non-folder with more than one link
  OtherFileSystem,  // an entry on another mount than the top
};

// What a walk tells its caller besides its result.
class TreeReport {
 public:
  TreeReport() = default;
  TreeReport(const TreeReport&) = delete;
  TreeReport& operator=(const TreeReport&) = delete;
  virtual ~TreeReport() = default;

  // An entry left as it is; `path` is the walk's top path and the names below it.
  virtual void left(const char* path, TreeLeft why) noexcept = 0;
  // The step that ended the walk failed on `path` with `error` (an errno value); `moved` when
  // the failure is a folder found elsewhere than where the walk had entered it.
  virtual void failed(const char* path, int error, bool moved) noexcept = 0;
};

// Gives `path` and everything below it on the same mount to `uid`:`gid`. A `path` that is a
// link or another non-folder is changed itself (unless it has more than one link). Entries left
// as they are do not make the walk fail. 0, or -1 with errno set after the first failure, which
// `report` has been told.
[[nodiscard]] int chown_tree(const char* path, uid_t uid, gid_t gid, TreeReport& report) noexcept;

enum class TreeRemoval {
  Removed,   // nothing is left at the path (also when nothing was there)
  NotOwned,  // the top is not the required owner's: nothing was removed
  KeptSome,  // everything but the entries left (and the folders holding them) was removed
  Failed,    // a step failed: `report` was told which
};

// Removes `path` (absolute, its last part a name, not "." or "..") and everything below it on
// the same mount. With `owner` set, only a top owned by *owner is removed. The folders above
// the top are the system's and are opened by path; from the top on, only descriptors count.
[[nodiscard]] TreeRemoval remove_tree(const char* path, const uid_t* owner,
                                      TreeReport& report) noexcept;

}  // namespace libpasswd
