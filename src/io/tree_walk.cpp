// SPDX-License-Identifier: LGPL-2.1-or-later
#include "io/tree_walk.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/fd_util.hpp"

namespace libpasswd {
namespace {

// An entry as it is found: opened without following a link (a link gives a descriptor of the
// link itself), for looking at it and changing it. Opening with O_PATH reads nothing, so a FIFO
// or a device is never opened for real.
constexpr int kEntryFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
// A folder to read: reopened from its O_PATH descriptor through ".", the same inode, no name
// looked up again.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// What the walk needs to know of an entry, read through its descriptor.
struct Status {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  nlink_t nlink = 0;
  uid_t uid = 0;
  // The mount the entry is on, where the kernel tells it (Linux 5.8 and later): a bind mount of
  // a folder of the same file system has the same device, but another mount id.
  uint64_t mount = 0;
  bool knows_mount = false;
};

// The mount id of `fd` from /proc/self/fdinfo ("mnt_id:" line, Linux 3.15 and later), for
// where statx does not tell it (an older kernel, an emulator that drops the field).
void mount_from_fdinfo(int fd, Status& out) noexcept {
  char path[48];
  (void)std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
  ssize_t n = 0;
  char text[512];
  {
    const UniqueFd info(open(path, O_RDONLY | O_CLOEXEC));
    if (info.get() < 0) return;
    n = read(info.get(), text, sizeof text - 1);
  }
  if (n <= 0) return;
  text[n] = '\0';
  const char* line = std::strstr(text, "mnt_id:");
  if (line == nullptr) return;
  char* end = nullptr;
  const unsigned long long id = std::strtoull(line + 7, &end, 10);
  if (end == line + 7) return;
  out.mount = id;
  out.knows_mount = true;
}

[[nodiscard]] bool status_of(int fd, Status& out) noexcept {
#ifdef STATX_MNT_ID
  struct statx sx {};
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) ==
      0) {
    out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out.ino = static_cast<ino_t>(sx.stx_ino);
    out.mode = sx.stx_mode;
    out.nlink = sx.stx_nlink;
    out.uid = sx.stx_uid;
    // An emulator may pass the mask on but not the field: no mount has the id 0.
    out.knows_mount = (sx.stx_mask & STATX_MNT_ID) != 0 && sx.stx_mnt_id != 0;
    out.mount = sx.stx_mnt_id;
    if (!out.knows_mount) mount_from_fdinfo(fd, out);
    return true;
  }
  if (errno != ENOSYS) return false;
#endif
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.mode = st.st_mode;
  out.nlink = st.st_nlink;
  out.uid = st.st_uid;
  out.knows_mount = false;
  mount_from_fdinfo(fd, out);
  return true;
}

[[nodiscard]] bool same_mount(const Status& top, const Status& entry) noexcept {
  if (top.dev != entry.dev) return false;
  return !top.knows_mount || !entry.knows_mount || top.mount == entry.mount;
}

// The names in the folder `fd` (kept open), "." and ".." left out. False with errno set.
[[nodiscard]] bool list_names(int fd, std::vector<std::string>& names) {
  UniqueFd copy(openat(fd, ".", kFolderFlags));
  if (copy.get() < 0) return false;
  const UniqueDir dir(fdopendir(copy.get()));
  if (!dir) return false;  // the copy is closed, errno kept
  (void)copy.release();  // the folder stream owns it now
  errno = 0;
  while (const dirent* entry = readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.emplace_back(name);
    errno = 0;
  }
  return errno == 0;
}

enum class Mode { Chown, Remove };

// One walk below a top folder. Holds at most four descriptors at once: the folder it is in, the
// entry it looks at (or the folder above, when climbing), and for a moment the copy that lists a
// folder.
class Walk {
 public:
  Walk(Mode mode, uid_t uid, gid_t gid, const char* top_path, const Status& top,
       TreeReport& report) noexcept
      : mode_(mode), uid_(uid), gid_(gid), top_path_(top_path), top_(top), report_(report) {}

  // Walks below the folder `fd`, which it takes over. 0, or -1 with errno set once the failure
  // has been reported.
  [[nodiscard]] int run(int fd) noexcept {
    UniqueFd here(fd);
    try {
      levels_.push_back(Level{top_.dev, top_.ino, {}, {}, false});
      if (!list_names(here.get(), levels_.back().names)) {
        (void)fail(nullptr, errno);
        return -1;
      }
      for (;;) {
        Level& level = levels_.back();
        if (!level.names.empty()) {
          const std::string name = std::move(level.names.back());
          level.names.pop_back();
          if (!visit(here, name)) return -1;
          continue;
        }
        if (levels_.size() == 1) return 0;
        if (!climb(here)) return -1;
      }
    } catch (...) {
      (void)fail(nullptr, ENOMEM);
      return -1;
    }
  }

  // Whether the removal left something in the top folder.
  [[nodiscard]] bool kept() const noexcept { return !levels_.empty() && levels_.front().kept; }

 private:
  struct Level {
    dev_t dev;
    ino_t ino;
    std::string name;                // in the folder above; empty for the top
    std::vector<std::string> names;  // entries still to visit, taken from the back
    bool kept;                       // something in it stays, so the folder stays too
  };

  // Looks at `name` in the folder `here`: changes or removes a non-folder, enters a folder
  // (which `here` then is). False once a failure has been reported.
  [[nodiscard]] bool visit(UniqueFd& here, const std::string& name) {
    UniqueFd entry(openat(here.get(), name.c_str(), kEntryFlags));
    if (entry.get() < 0) {
      if (errno == ENOENT) return true;  // gone since the folder was listed
      return fail(&name, errno);
    }
    Status st;
    if (!status_of(entry.get(), st)) return fail(&name, errno);
    if (!same_mount(top_, st)) {
      leave(name, TreeLeft::OtherFileSystem);
      return true;
    }
    if (!S_ISDIR(st.mode)) {
      if (st.nlink > 1) {
        leave(name, TreeLeft::HardLinked);
        return true;
      }
      if (mode_ == Mode::Chown) {
        // The inode that was looked at, through its descriptor: a name swapped meanwhile for
        // a link of another file changes nothing of that file.
        if (fchownat(entry.get(), "", uid_, gid_, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
          return fail(&name, errno);
        }
      } else if (unlinkat(here.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        // By name, as there is no other way: a name swapped meanwhile for another link of
        // some file loses only that name, and the file stays wherever else it is linked.
        return fail(&name, errno);
      }
      return true;
    }
    UniqueFd folder(openat(entry.get(), ".", kFolderFlags));
    if (folder.get() < 0) return fail(&name, errno);
    if (mode_ == Mode::Chown && fchown(folder.get(), uid_, gid_) != 0) {
      return fail(&name, errno);
    }
    Level next{st.dev, st.ino, name, {}, false};
    if (!list_names(folder.get(), next.names)) return fail(&name, errno);
    levels_.push_back(std::move(next));
    here = std::move(folder);
    return true;
  }

  // Leaves the folder `here`, whose entries are all done, for the folder above it, and removes
  // it there when nothing in it stays. False once a failure has been reported.
  [[nodiscard]] bool climb(UniqueFd& here) {
    UniqueFd up(openat(here.get(), "..", kFolderFlags));
    if (up.get() < 0) return fail(nullptr, errno);
    Status st;
    if (!status_of(up.get(), st)) return fail(nullptr, errno);
    const Level& above = levels_[levels_.size() - 2];
    if (st.dev != above.dev || st.ino != above.ino) {
      // Moved out from under the walk: its ".." leads elsewhere now.
      report_failure(nullptr, ESTALE, true);
      errno = ESTALE;
      return false;
    }
    Level done = std::move(levels_.back());
    levels_.pop_back();
    here = std::move(up);
    if (mode_ != Mode::Remove) return true;
    if (done.kept) {
      levels_.back().kept = true;
      return true;
    }
    if (unlinkat(here.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return fail(&done.name, errno);
    }
    return true;
  }

  // The top's path and the names below it down to the current folder, then `name`.
  std::string path_of(const std::string* name) const {
    std::string path = top_path_;
    for (size_t i = 1; i < levels_.size(); ++i) path += "/" + levels_[i].name;
    if (name != nullptr) path += "/" + *name;
    return path;
  }

  void leave(const std::string& name, TreeLeft why) {
    levels_.back().kept = true;
    const std::string path = path_of(&name);
    report_.left(path.c_str(), why);
  }

  void report_failure(const std::string* name, int error, bool moved) noexcept {
    try {
      const std::string path = path_of(name);
      report_.failed(path.c_str(), error, moved);
    } catch (...) {
      report_.failed(top_path_, error, moved);
    }
  }

  // Reports the failure of a step on `name` (null: the current folder) and returns false with
  // errno set to `error`.
  bool fail(const std::string* name, int error) noexcept {
    report_failure(name, error, false);
    errno = error;
    return false;
  }

  const Mode mode_;
  const uid_t uid_;
  const gid_t gid_;
  const char* const top_path_;
  const Status top_;
  TreeReport& report_;
  std::vector<Level> levels_;
};

void report_top(TreeReport& report, const char* path, int error) noexcept {
  report.failed(path, error, false);
  errno = error;
}

}  // namespace

int chown_tree(const char* path, uid_t uid, gid_t gid, TreeReport& report) noexcept {
  const UniqueFd top(open(path, kEntryFlags));
  Status st;
  if (top.get() < 0 || !status_of(top.get(), st)) {
    report_top(report, path, errno);
    return -1;
  }
  if (!S_ISDIR(st.mode)) {
    // A home that is a link or a file is changed itself: nothing below it is the account's.
    if (st.nlink > 1) {
      report.left(path, TreeLeft::HardLinked);
      return 0;
    }
    if (fchownat(top.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
      report_top(report, path, errno);
      return -1;
    }
    return 0;
  }
  UniqueFd folder(openat(top.get(), ".", kFolderFlags));
  if (folder.get() < 0 || fchown(folder.get(), uid, gid) != 0) {
    report_top(report, path, errno);
    return -1;
  }
  Walk walk(Mode::Chown, uid, gid, path, st, report);
  return walk.run(folder.release());
}

TreeRemoval remove_tree(const char* path, const uid_t* owner, TreeReport& report) noexcept {
  std::string whole;
  std::string parent;
  std::string base;
  try {
    whole = path;
    while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
    const size_t slash = whole.rfind('/');
    if (whole.empty() || whole[0] != '/' || slash == std::string::npos) {
      report_top(report, path, EINVAL);
      return TreeRemoval::Failed;
    }
    base = whole.substr(slash + 1);
    parent = slash == 0 ? "/" : whole.substr(0, slash);
  } catch (...) {
    report_top(report, path, ENOMEM);
    return TreeRemoval::Failed;
  }
  if (base.empty() || base == "." || base == "..") {
    report_top(report, path, EINVAL);
    return TreeRemoval::Failed;
  }

  const UniqueFd above(open(parent.c_str(), kFolderFlags));
  if (above.get() < 0) {
    if (errno == ENOENT) return TreeRemoval::Removed;
    report_top(report, whole.c_str(), errno);
    return TreeRemoval::Failed;
  }
  const UniqueFd top(openat(above.get(), base.c_str(), kEntryFlags));
  if (top.get() < 0) {
    if (errno == ENOENT) return TreeRemoval::Removed;
    report_top(report, whole.c_str(), errno);
    return TreeRemoval::Failed;
  }
  Status st;
  if (!status_of(top.get(), st)) {
    report_top(report, whole.c_str(), errno);
    return TreeRemoval::Failed;
  }
  if (owner != nullptr && st.uid != *owner) return TreeRemoval::NotOwned;

  if (!S_ISDIR(st.mode)) {
    if (st.nlink > 1) {
      report.left(whole.c_str(), TreeLeft::HardLinked);
      return TreeRemoval::KeptSome;
    }
  } else {
    UniqueFd folder(openat(top.get(), ".", kFolderFlags));
    if (folder.get() < 0) {
      report_top(report, whole.c_str(), errno);
      return TreeRemoval::Failed;
    }
    Walk walk(Mode::Remove, 0, 0, whole.c_str(), st, report);
    if (walk.run(folder.release()) != 0) return TreeRemoval::Failed;
    if (walk.kept()) return TreeRemoval::KeptSome;
  }
  if (unlinkat(above.get(), base.c_str(), S_ISDIR(st.mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    report_top(report, whole.c_str(), errno);
    return TreeRemoval::Failed;
  }
  return TreeRemoval::Removed;
}

}  // namespace libpasswd
