// SPDX-License-Identifier: LGPL-2.1-or-later
// The removal of a home directory by account deletion, through the exported passwd_delete_user,
// over a tree built from the input below /mnt: links of every kind, FIFOs, sockets, devices,
// entries of other owners, deep trees, mounts, and an odd home path.
//
// Input: the home path of the account "op" (uid 4242), then one step per line that builds the
// tree: a letter, then its fields, separated by one space, in which \xNN is the byte NN and \\ a
// backslash. Paths are relative to /mnt; they never go through a symbolic link, a '.' or '..'
// part, or the overlay's folders, so that nothing is built outside /mnt. OWNER is op, root,
// alice (1001), x (4243, no account) or a number; op when left out.
//   d PATH [OWNER [MODE]]   a folder (MODE octal)         f PATH [OWNER [TEXT]]   a file
//   l PATH TARGET [OWNER]   a symbolic link to TARGET     h PATH OLD              a hard link
//   p PATH [OWNER]          a FIFO                        s PATH [OWNER]          a socket
//   c PATH                  a character device (1:3)      o PATH OWNER            a new owner
//   m PATH MODE             a new mode (not of a link)    D PATH NAME COUNT       COUNT folders
//   b PATH OLD              a bind mount of OLD on PATH   t PATH                  a tmpfs on PATH
// Before the steps, /mnt holds the history folder, /mnt/outside (root's, with a root file), and
// /mnt/config/home with alice's home and op's home /mnt/config/home/op (op's, with a profile).
//
// Checked after the deletion, against a model worked out from a snapshot of /mnt taken before
// it and the removal's rules (accounts/home_tree.hpp, io/tree_walk.hpp):
// - a home that is not there is nothing to remove: 0; a relative home, one with a '.' or '..'
//   part, "/", and a top (the home's last part, in its parent as the path leads there) that is
//   not owned by op stay whole: -1 with PASSWD_E_PARTIAL;
// - otherwise everything below the top on the top's mount goes but the non-folders with more
//   than one link, the entries of other mounts, and the folders holding those; the top goes too
//   unless it holds one of them or is a mount itself: 0 when it went, -1 with PASSWD_E_PARTIAL
//   when something stayed;
// - nothing else of /mnt changes: every entry that is not removed keeps its type, inode, owner,
//   group, mode, links, bytes or link target, and nothing new appears;
// - the account is gone: no passwd or shadow line, no group membership, no privilege line of
//   op; every other line is as it was, and below /etc only the account files and the files
//   beside them changed; no log line holds a control character.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_state.hpp"
#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "libpasswd.h"
#include "sandbox/account_fields.hpp"
#include "sandbox/files.hpp"

namespace {

using fuzz::require;

constexpr uid_t kOp = 4242;
constexpr uid_t kAlice = 1001;
constexpr uid_t kStranger = 4243;
constexpr char kName[] = "op";
constexpr char kOverlay[] = ".etc-overlay";
// Bounds that keep one input within a few milliseconds.
constexpr size_t kMostSteps = 64;
constexpr long kMostLevels = 600;
constexpr int kMostMounts = 4;
constexpr size_t kMostEntries = 20000;

constexpr char kShadow[] =
    "root:*:19000:0:99999:7:::\n"
    "alice:$1$a1$A1:19000:0:99999:7:::\n"
    "op:$1$o1$O1:19000:0:99999:7:::\n";
constexpr char kGroup[] =
    "root:x:0:\n"
    "staff:x:50:alice,op\n"
    "nogroup:x:65534:\n"
    "admin:x:1000:op\n"
    "alice:x:1001:\n";
constexpr char kGshadow[] =
    "root:*::\n"
    "staff:!::alice,op\n"
    "nogroup:*::\n"
    "admin:!:root:op\n"
    "alice:!::\n";
constexpr char kPrivLines[] = "alice:3\nop:5\n";

// ---- The input's fields -------------------------------------------------------------------

uid_t owner_of(const std::vector<std::string>& f, size_t i) {
  if (i >= f.size() || f[i] == "op") return kOp;
  if (f[i] == "root") return 0;
  if (f[i] == "alice") return kAlice;
  if (f[i] == "x") return kStranger;
  return static_cast<uid_t>(std::strtoul(f[i].c_str(), nullptr, 10));
}

// ---- Building the tree --------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string fd_path(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

// The folder holding `path` (relative to /mnt), reached part by part without following a link,
// and the last part; false for a path that is empty, holds a NUL byte, has a '.', '..' or
// overlay part, or leads through anything but folders.
bool open_parent(const std::string& path, Fd& parent, std::string& base) {
  // No name holds a NUL byte: the path would be another one to the system.
  if (path.find('\0') != std::string::npos) return false;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part == "." || part == ".." || part == kOverlay) return false;
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return false;
  Fd fd(open("/mnt", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; i + 1 < parts.size() && fd.get() >= 0; ++i) {
    fd = Fd(openat(fd.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (fd.get() < 0) return false;
  parent = std::move(fd);
  base = parts.back();
  return true;
}

// The entry at `path` itself (a link is not followed), or -1.
Fd open_entry(const std::string& path) {
  Fd parent;
  std::string base;
  if (!open_parent(path, parent, base)) return Fd();
  return Fd(openat(parent.get(), base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

uint64_t mount_of(int dir, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  return statx(dir, name, flags, STATX_MNT_ID, &sx) == 0 ? sx.stx_mnt_id : 0;
}

// Whether `name` in the folder `dir` is on the mount of /mnt itself, and so is `dir`. A mount on
// a folder reached through another mount (a bind mount's view of the home, one stacked on
// another) would make the folder below it a mount point wherever else it is seen, which no
// removal can take: the model does not know such mount points, so no step makes them.
bool on_mnt_itself(int dir, const char* name) {
  static const uint64_t mnt = mount_of(AT_FDCWD, "/mnt");
  return mount_of(dir, "") == mnt && mount_of(dir, name) == mnt;
}

struct Builder {
  std::vector<std::string> mounts;  // where a step mounted, in order, as absolute paths
  long levels = 0;

  // One step; a step that cannot be done (a missing parent, a name taken) is skipped.
  void step(const std::vector<std::string>& f) {
    if (f.size() < 2 || f[0].size() != 1) return;
    Fd at;
    std::string base;
    if (!open_parent(f[1], at, base)) return;
    const int dir = at.get();
    const char* name = base.c_str();
    switch (f[0][0]) {
      case 'd': {
        const mode_t mode = f.size() > 3 ? static_cast<mode_t>(std::strtoul(f[3].c_str(), nullptr, 8) & 07777) : 0755;
        if (mkdirat(dir, name, 0700) == 0) {
          (void)fchownat(dir, name, owner_of(f, 2), owner_of(f, 2), AT_SYMLINK_NOFOLLOW);
          (void)fchmodat(dir, name, mode, 0);
        }
        break;
      }
      case 'f': {
        const Fd file(openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (file.get() < 0) break;
        const std::string text = f.size() > 3 ? f[3] : "text\n";
        (void)!write(file.get(), text.data(), text.size());
        (void)fchown(file.get(), owner_of(f, 2), owner_of(f, 2));
        break;
      }
      case 'l':
        if (f.size() > 2 && symlinkat(f[2].c_str(), dir, name) == 0) {
          (void)fchownat(dir, name, owner_of(f, 3), owner_of(f, 3), AT_SYMLINK_NOFOLLOW);
        }
        break;
      case 'h':
        if (f.size() > 2) {
          Fd old_parent;
          std::string old_base;
          if (open_parent(f[2], old_parent, old_base)) {
            // Without AT_SYMLINK_FOLLOW: a link gets a second name itself.
            (void)linkat(old_parent.get(), old_base.c_str(), dir, name, 0);
          }
        }
        break;
      case 'p':
      case 's':
      case 'c': {
        const mode_t type = f[0][0] == 'p' ? S_IFIFO : f[0][0] == 's' ? S_IFSOCK : S_IFCHR;
        const dev_t device = type == S_IFCHR ? makedev(1, 3) : 0;
        if (mknodat(dir, name, type | 0644, device) == 0) {
          (void)fchownat(dir, name, owner_of(f, 2), owner_of(f, 2), AT_SYMLINK_NOFOLLOW);
        }
        break;
      }
      case 'o':
        (void)fchownat(dir, name, owner_of(f, 2), owner_of(f, 2), AT_SYMLINK_NOFOLLOW);
        break;
      case 'm': {
        struct stat st;
        if (f.size() > 2 && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) {
          (void)fchmodat(dir, name, static_cast<mode_t>(std::strtoul(f[2].c_str(), nullptr, 8) & 07777), 0);
        }
        break;
      }
      case 'D':
        if (f.size() > 3) deep(dir, name, f[2], std::strtol(f[3].c_str(), nullptr, 10));
        break;
      case 'b':
        if (f.size() > 2) bind(dir, name, f[1], f[2]);
        break;
      case 't':
        tmpfs(dir, name, f[1]);
        break;
      default:
        break;
    }
  }

  // COUNT folders `part`, one in the other, below the folder `name` (made when missing), and a
  // file at the bottom; by descriptors, as the path may grow past what one name may hold.
  void deep(int dir, const char* name, const std::string& part, long count) {
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return;
    if (count > kMostLevels - levels) count = kMostLevels - levels;
    if (count <= 0) return;
    levels += count;
    (void)mkdirat(dir, name, 0755);
    Fd fd(openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (long i = 0; i < count && fd.get() >= 0; ++i) {
      (void)mkdirat(fd.get(), part.c_str(), 0755);
      (void)fchownat(fd.get(), part.c_str(), kOp, kOp, AT_SYMLINK_NOFOLLOW);
      fd = Fd(openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (fd.get() >= 0) {
      const Fd file(openat(fd.get(), "deep", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    }
  }

  // OLD and PATH both folders or both files, reached without a link; PATH on /mnt's own mount.
  void bind(int dir, const char* name, const std::string& path, const std::string& old) {
    if (mounts.size() >= kMostMounts || !on_mnt_itself(dir, name)) return;
    const Fd target(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const Fd source = open_entry(old);
    struct stat t, s;
    if (target.get() < 0 || source.get() < 0 || fstat(target.get(), &t) != 0 ||
        fstat(source.get(), &s) != 0) {
      return;
    }
    const bool folders = S_ISDIR(t.st_mode) && S_ISDIR(s.st_mode);
    const bool files = S_ISREG(t.st_mode) && S_ISREG(s.st_mode);
    if (!folders && !files) return;
    if (mount(fd_path(source).c_str(), fd_path(target).c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounts.push_back("/mnt/" + path);
    }
  }

  void tmpfs(int dir, const char* name, const std::string& path) {
    if (mounts.size() >= kMostMounts || !on_mnt_itself(dir, name)) return;
    const Fd target(openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0) return;
    if (mount("tmpfs", fd_path(target).c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return;
    mounts.push_back("/mnt/" + path);
    const Fd inside(open(("/mnt/" + path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inside.get() < 0) return;
    const Fd file(openat(inside.get(), "inside", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() >= 0) (void)fchown(file.get(), kOp, kOp);
  }
};

// ---- The snapshot of /mnt -----------------------------------------------------------------

struct Node {
  mode_t type = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  nlink_t nlink = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t mount = 0;
  std::string data;  // a file's bytes or a link's target
  std::vector<std::string> children;  // of a folder, as paths
};
using Snapshot = std::map<std::string, Node>;

bool read_node(int dir, const char* name, Node& node) {
  struct statx sx {};
  if (statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &sx) != 0) return false;
  node.type = sx.stx_mode & S_IFMT;
  node.uid = sx.stx_uid;
  node.gid = sx.stx_gid;
  node.mode = sx.stx_mode & 07777;
  node.nlink = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_nlink;
  node.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  node.ino = sx.stx_ino;
  node.mount = sx.stx_mnt_id;
  if (S_ISLNK(sx.stx_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlinkat(dir, name, target, sizeof target);
    if (n >= 0) node.data.assign(target, static_cast<size_t>(n));
  } else if (S_ISREG(sx.stx_mode)) {
    const Fd file(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char bytes[4096];
    const ssize_t n = file.get() >= 0 ? read(file.get(), bytes, sizeof bytes) : -1;
    if (n >= 0) node.data.assign(bytes, static_cast<size_t>(n));
  }
  return true;
}

// The entries below the folder `dir` (whose path is `path`) into `out`; false past kMostEntries.
bool walk(int dir, const std::string& path, Snapshot& out) {
  // Listed through the descriptor: the path may be longer than one name may be.
  std::vector<std::string> names;
  if (DIR* listing = fdopendir(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
    while (const dirent* entry = readdir(listing)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (path == "/mnt" && name == kOverlay) continue;
    if (out.size() >= kMostEntries) return false;
    Node node;
    if (!read_node(dir, name.c_str(), node)) continue;
    const std::string child = path + "/" + name;
    out[path].children.push_back(child);
    const bool folder = S_ISDIR(node.type);
    out[child] = std::move(node);
    if (!folder) continue;
    const Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.get() >= 0 && !walk(sub.get(), child, out)) return false;
  }
  return true;
}

std::optional<Snapshot> snapshot() {
  Snapshot out;
  const Fd top(open("/mnt", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  Node root;
  require(top.get() >= 0 && read_node(AT_FDCWD, "/mnt", root), "cannot look at /mnt");
  out["/mnt"] = root;
  if (!walk(top.get(), "/mnt", out)) return std::nullopt;
  return out;
}

// ---- The model ----------------------------------------------------------------------------

// Missing: nothing to remove; Kept: the home stays, reported; Removed: libuser's removal took
// it; RemovedByWalk: libuser's removal refused it (a home that is no folder), which is reported,
// and the library's own walk removed it.
enum class Outcome { Missing, Kept, Removed, RemovedByWalk };

struct Expected {
  Outcome outcome = Outcome::Missing;
  std::set<std::string> removed;  // the paths that go
  // A path below the home longer than the C library's bound: libuser's removal may give up on
  // it, which is reported, and the walk removes the rest.
  bool deep = false;
};

// Whether a file system other than the top's is mounted at `path` or below it.
bool has_other_mount(const Snapshot& before, const std::string& path, const Node& top) {
  for (const std::string& child : before.at(path).children) {
    const Node& node = before.at(child);
    if (node.mount != top.mount) return true;
    if (S_ISDIR(node.type) && has_other_mount(before, child, top)) return true;
  }
  return false;
}

// Every entry below `path` into `out`: libuser's removal unlinks each name (a link, not what
// it points to; one name of a file with several) and removes each folder.
void collect(const Snapshot& before, const std::string& path, Expected& out) {
  for (const std::string& child : before.at(path).children) {
    out.removed.insert(child);
    if (child.size() >= PATH_MAX) out.deep = true;
    if (S_ISDIR(before.at(child).type)) collect(before, child, out);
  }
}

// A home the removal keeps whole whoever owns it: relative, with a '.' or '..' part, or "/".
bool refused_home(const std::string& home) {
  if (home.empty() || home[0] != '/') return true;
  bool only_slashes = true;
  size_t start = 0;
  while (start < home.size()) {
    const size_t slash = home.find('/', start);
    const std::string part = home.substr(start, slash == std::string::npos ? slash : slash - start);
    if (!part.empty()) only_slashes = false;
    if (part == "." || part == "..") return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return only_slashes;
}

// The model, or nothing when the home leads outside /mnt (or the snapshot does not show it):
// such an input is not run, so that no deletion ever reaches the machine's own files.
std::optional<Expected> model(const Snapshot& before, const std::string& home) {
  Expected out;
  struct stat st;
  if (home.empty() || (lstat(home.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR))) {
    // A relative home is looked up from the current folder, which is not /mnt: nothing there
    // is ever removed, as a relative home is refused before the removal.
    return out;
  }
  if (refused_home(home)) {
    out.outcome = Outcome::Kept;
    return out;
  }
  std::string whole = home;
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  const size_t slash = whole.rfind('/');
  const std::string base = whole.substr(slash + 1);
  char resolved[PATH_MAX];
  if (realpath(slash == 0 ? "/" : whole.substr(0, slash).c_str(), resolved) == nullptr) {
    return std::nullopt;
  }
  const std::string parent = resolved;
  if (parent != "/mnt" && parent.rfind("/mnt/", 0) != 0) return std::nullopt;
  if (parent.find("/.etc-overlay") != std::string::npos || base == kOverlay) return std::nullopt;
  const auto top_at = before.find(parent + "/" + base);
  const auto parent_at = before.find(parent);
  if (top_at == before.end() || parent_at == before.end()) return std::nullopt;
  const Node& top = top_at->second;
  out.outcome = Outcome::Kept;
  // A home that is a symbolic link itself (with a trailing '/' the path leads through it), one
  // of another owner, and one with another file system at or below it stay whole.
  if (S_ISLNK(top.type) || top.uid != kOp) return out;
  if (top.mount != parent_at->second.mount) return out;
  if (S_ISDIR(top.type)) {
    if (has_other_mount(before, top_at->first, top)) return out;
    collect(before, top_at->first, out);
    out.removed.insert(top_at->first);
    out.outcome = Outcome::Removed;
    return out;
  }
  // libuser removes only a folder; the walk then removes a file with one name, and keeps one
  // with more (another name of it is elsewhere).
  if (top.nlink > 1) return out;
  out.removed.insert(top_at->first);
  out.outcome = Outcome::RemovedByWalk;
  return out;
}

bool same_entry(const Node& a, const Node& b) {
  return a.type == b.type && a.uid == b.uid && a.gid == b.gid && a.mode == b.mode &&
         a.nlink == b.nlink && a.dev == b.dev && a.ino == b.ino && a.data == b.data;
}

// A name in a folder: the folder's file (device and inode) and the name. A folder that a bind
// mount shows at a second path has its names at both.
using Name = std::tuple<dev_t, ino_t, std::string>;

std::optional<Name> name_of(const Snapshot& tree, const std::string& path) {
  const size_t slash = path.rfind('/');
  const auto parent = tree.find(path.substr(0, slash));
  if (slash == 0 || parent == tree.end()) return std::nullopt;
  return Name{parent->second.dev, parent->second.ino, path.substr(slash + 1)};
}

void check_tree(const Snapshot& before, const Snapshot& after, const Expected& expected) {
  for (const auto& [path, node] : after) {
    require(before.count(path) == 1, "the deletion made an entry below /mnt");
  }
  std::set<Name> names;
  std::set<std::pair<dev_t, ino_t>> folders;
  // A file that loses a name in the home keeps its others, each with that many links fewer.
  std::map<std::pair<dev_t, ino_t>, nlink_t> names_gone;
  for (const std::string& path : expected.removed) {
    const Node& node = before.at(path);
    const std::optional<Name> name = name_of(before, path);
    if (!name || !names.insert(*name).second) continue;
    if (S_ISDIR(node.type)) {
      folders.insert({node.dev, node.ino});
    } else {
      ++names_gone[{node.dev, node.ino}];
    }
  }
  for (const auto& [path, node] : before) {
    const auto now = after.find(path);
    fuzz::set_context("looking at " + path);
    const std::optional<Name> name = name_of(before, path);
    if (name && names.count(*name) == 1) {
      require(now == after.end(), "an entry the removal should take stayed");
      continue;
    }
    require(now != after.end(), "an entry outside the removal's reach went");
    // A mount stays on its place whatever went from the folder it shows.
    if (S_ISDIR(node.type) && folders.count({node.dev, node.ino}) == 1) continue;
    Node expected_node = node;
    if (!S_ISDIR(node.type)) {
      const auto gone = names_gone.find({node.dev, node.ino});
      if (gone != names_gone.end()) expected_node.nlink -= gone->second;
    }
    require(same_entry(expected_node, now->second), "an entry outside the removal's reach changed");
  }
  fuzz::set_context("");
}

// ---- The fixture --------------------------------------------------------------------------

size_t g_mounts_at_start = 0;

size_t mount_count() {
  const std::optional<std::string> table = fuzz::read_file("/proc/self/mountinfo");
  require(table.has_value(), "cannot read the mount table");
  return fuzz::split_lines(*table).size();
}

void reset(Builder& built) {
  for (auto at = built.mounts.rbegin(); at != built.mounts.rend(); ++at) {
    require(umount2(at->c_str(), MNT_DETACH) == 0, "cannot detach a mount of the tree");
  }
  built.mounts.clear();
  require(mount_count() == g_mounts_at_start, "a mount of the tree is left");
  for (const std::string& name : fuzz::folder_entries("/mnt")) {
    if (name != kOverlay) fuzz::remove_tree("/mnt/" + name);
  }
}

void write_fixture(const std::string& home) {
  const std::string passwd = "root:x:0:0:root:/root:/bin/bash\n"
                             "alice:x:1001:1001::/mnt/config/home/alice:/bin/sh\n"
                             "op:x:4242:4242::" + home + ":/bin/sh\n";
  fuzz::write_account_files(passwd, kShadow, kGroup, kGshadow);
  fuzz::write_file(fuzz::kPrivFile, kPrivLines, 0644);
  std::string failed;
  for (const char* folder : {libpasswd::kHistoryFolder, "/mnt/outside", "/mnt/config/home/alice",
                             "/mnt/config/home/op"}) {
    require(support::sandbox::make_folders(folder, failed), "cannot make the fixture's folders");
  }
  fuzz::write_file("/mnt/outside/secret", "root's own\n", 0600);
  fuzz::write_file("/mnt/config/home/alice/.profile", "# alice\n", 0644);
  fuzz::write_file("/mnt/config/home/op/.profile", "# op\n", 0644);
  require(chown("/mnt/config/home/alice", kAlice, kAlice) == 0 &&
              chown("/mnt/config/home/alice/.profile", kAlice, kAlice) == 0 &&
              chown("/mnt/config/home/op", kOp, kOp) == 0 &&
              chown("/mnt/config/home/op/.profile", kOp, kOp) == 0,
          "cannot hand out the homes");
}

void check_accounts(const fuzz::AccountState& before, const fuzz::AccountState& after) {
  fuzz::check_other_lines(before, after, kName);
  fuzz::check_groups(before, after, kName, {});
  for (const auto* lines : {&after.passwd, &after.shadow, &after.priv}) {
    for (const std::string& line : *lines) {
      require(account_field(line, 0) != kName, "a line of the deleted account stayed");
    }
  }
  for (const auto* lines : {&after.group, &after.gshadow}) {
    for (const std::string& line : *lines) {
      require(!fuzz::lists_member(line, 3, kName), "the deleted account stayed a member");
    }
  }
  fuzz::check_etc_changes();
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({libpasswd::kHistoryFolder});
  fuzz::prepare_libuser();
  g_mounts_at_start = mount_count();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string home_line;
  (void)fuzz::next_line(rest, home_line);
  const std::string home = fuzz::decoded(home_line);
  // The home must fit in its field of the passwd line.
  if (home.find_first_of(std::string(":\n\0", 3)) != std::string::npos) return 0;

  Builder built;
  reset(built);
  write_fixture(home);
  std::string line;
  for (size_t steps = 0; steps < kMostSteps && fuzz::next_line(rest, line); ++steps) {
    built.step(fuzz::fields_of(line));
  }

  const std::optional<Snapshot> tree = snapshot();
  const std::optional<Expected> expected = tree ? model(*tree, home) : std::nullopt;
  if (expected) {
    const fuzz::AccountState accounts = fuzz::read_account_state();
    const int result = passwd_delete_user(kName);
    const int reason = passwd_last_error();
    const std::optional<Snapshot> now = snapshot();
    require(now.has_value(), "the tree grew past the snapshot's bound");
    check_tree(*tree, *now, *expected);
    check_accounts(accounts, fuzz::read_account_state());
    if (expected->outcome == Outcome::Kept) {
      require(result == -1 && reason == PASSWD_E_PARTIAL, "a home that stayed is not reported");
    } else if (expected->outcome == Outcome::RemovedByWalk ||
               (expected->deep && result == -1)) {
      require(result == -1 && reason == PASSWD_E_PARTIAL,
              "a home that libuser's removal refused is not reported");
    } else {
      require(result == 0 && reason == PASSWD_E_NONE, "the deletion failed");
    }
  }
  reset(built);
  return 0;
}
