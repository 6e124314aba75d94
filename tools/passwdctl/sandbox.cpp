// SPDX-License-Identifier: LGPL-2.1-or-later
// --sandbox DIR: a private mount namespace with an overlay on /etc and DIR/mnt on /mnt.
#include "sandbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <shadow.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "failure.hpp"
#include "history/history_file.hpp"
#include "io/fd_util.hpp"
#include "io/replace_file.hpp"
#include "libpasswd.h"
#include "sandbox/account_fields.hpp"
#include "sandbox/files.hpp"
#include "sandbox/libuser_conf.hpp"
#include "sandbox/lines.hpp"
#include "sandbox/mounts.hpp"
#include "text.hpp"

namespace passwdctl {
namespace {

namespace base = support::sandbox;

// DIR's layout. The marker says that DIR is a sandbox of this tool; it holds "ready" once the
// first use has prepared the overlay.
constexpr char kMarker[] = ".passwdctl-sandbox";
constexpr char kReady[] = "ready\n";
constexpr char kUpper[] = "etc-upper";
constexpr char kWork[] = "etc-work";
constexpr char kMnt[] = "mnt";
constexpr const char* kOwnNames[] = {kUpper, kWork, kMnt};

using libpasswd::kHistoryFolder;
constexpr char kNscdFolder[] = "/run/nscd";

// Written by passwdctl for its sandbox: accounts in the files below /etc.
const std::string kLibuserConf =
    std::string("# Written by passwdctl for its sandbox: accounts in the files below /etc.\n") +
    kSandboxLibuserConf;

constexpr gid_t kNogroupGid = 65534;
constexpr gid_t kFirstFreeGid = 1000;
constexpr gid_t kLastFreeGid = 59999;

std::string errno_text() { return std::strerror(errno); }

// The folder given cannot serve as a sandbox: bad input, nothing done.
[[noreturn]] void sandbox_failure(const std::string& dir, const std::string& why) {
  bad_input("sandbox " + quoted(dir) + ": " + why);
}

// The system would not make the sandbox of a folder that serves.
[[noreturn]] void sandbox_not_made(const std::string& dir, const std::string& why) {
  fail(PASSWD_E_STORAGE, "sandbox " + quoted(dir) + ": " + why);
}

using Fd = libpasswd::UniqueFd;

bool exists_at(int dirfd, const char* name) {
  struct stat st;
  return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string read_at(int dirfd, const char* name) {
  Fd fd(openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return "";
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// Replaces `name` in `folder` (open as `dirfd`, or -1 to open it by its path) with `text`,
// through the library's one atomic replace: private while written, synced, renamed, the folder
// synced. A new file gets `mode`; with keep_old, an old file keeps its mode and owner.
void replace_at(const std::string& dir, const char* folder, int dirfd, const char* name,
                const std::string& text, mode_t mode, bool keep_old) {
  const std::string temp = std::string(name) + ".passwdctl-";
  libpasswd::ReplaceOptions options;
  options.name = name;
  options.temp = temp.c_str();
  options.keep_old_attributes = keep_old;
  options.mode = mode;
  options.read_old = keep_old;
  options.buffer_old = false;
  libpasswd::ReplaceFile file;
  const bool opened = file.open(folder, dirfd, options, libpasswd::ReplaceFile::Missing::Create) ==
                      libpasswd::ReplaceFile::Opened::Ready;
  // A failed write leaves its own errno; the failure thrown below takes the file with it, and
  // its destructor removes the temporary file.
  const bool written =
      opened && std::fwrite(text.data(), 1, text.size(), file.out()) == text.size();
  if (written && file.commit()) return;
  if (!opened || written) errno = file.failure().saved_errno;
  sandbox_not_made(dir, std::string("cannot write ") + folder + "/" + name + ": " + errno_text());
}

// The folders of a sandbox, each opened once and checked through its descriptor; the mounts
// take them through /proc/self/fd, never by a path that could lead elsewhere by then.
struct Folders {
  Fd dir;
  Fd upper;
  Fd work;
  Fd mnt;
  std::string path;  // DIR's canonical path, for the messages and the caller
  bool prepared = false;
};

std::string through(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Opens `path` (absolute and canonical) from "/" one folder at a time without following a
// link, and checks that nobody but root may rename what is in each: owned by root, and not
// writable by group or others unless the sticky bit keeps them to their own names. Another
// user who may do so could swap the sandbox folder for one of theirs at any moment.
Fd open_parent(const std::string& dir, const std::string& path) {
  Fd fd(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string reached = "/";
  std::stringstream parts(path);
  std::string part;
  for (;;) {
    if (fd.get() < 0) sandbox_failure(dir, "cannot open " + quoted(reached) + ": " + errno_text());
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
      sandbox_failure(dir, "cannot examine " + quoted(reached) + ": " + errno_text());
    if (st.st_uid != 0 || (writable_by_others(st) && (st.st_mode & S_ISVTX) == 0)) {
      sandbox_failure(dir,
                      "its parent " + quoted(reached) +
                          " may be written by other users than root, who could swap the folder");
    }
    do {
      if (!std::getline(parts, part, '/')) return fd;
    } while (part.empty());
    const int next =
        openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    reached += (reached == "/" ? "" : "/") + part;
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      sandbox_failure(dir, "changed while it was being checked");
    }
    fd.reset(next);
  }
}

// DIR/name as a folder of root's own: made when missing, refused when it is anything else.
void own_folder(const std::string& dir, int dirfd, const char* name, Fd& out) {
  if (mkdirat(dirfd, name, 0755) != 0 && errno != EEXIST) {
    sandbox_not_made(dir, std::string("cannot make ") + name + ": " + errno_text());
  }
  out.reset(openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (out.get() < 0 || fstat(out.get(), &st) != 0 || st.st_uid != 0 || writable_by_others(st)) {
    sandbox_failure(dir, std::string(name) + " is not a folder owned by root");
  }
}

// Checks DIR and opens it and its parts. DIR is made when missing; a symbolic link, a file, a
// folder of another owner or that others may write in, one whose parents others may write in,
// and a folder that holds our names without being a sandbox are refused.
void open_folders(const std::string& dir, Folders& f) {
  // The parent as the kernel resolves it now; from here on only descriptors count.
  std::string given = dir;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  const size_t slash = given.rfind('/');
  std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : given.substr(0, slash);
  std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  char resolved[PATH_MAX];
  if (name == "." || name == ".." || name.empty()) {
    if (realpath(given.c_str(), resolved) == nullptr) sandbox_failure(dir, errno_text());
    const std::string whole = resolved;
    if (whole == "/") sandbox_failure(dir, "lies in /etc (or is /), which the overlay covers");
    parent = whole.substr(0, std::max<size_t>(whole.rfind('/'), 1));
    name = whole.substr(whole.rfind('/') + 1);
  }
  if (realpath(parent.c_str(), resolved) == nullptr) sandbox_failure(dir, errno_text());
  const std::string parent_path = resolved;
  f.path = parent_path + (parent_path == "/" ? "" : "/") + name;
  // The overlay's lower layer must not hold the upper one.
  if (f.path == "/etc" || f.path.compare(0, 5, "/etc/") == 0) {
    sandbox_failure(dir, "lies in /etc (or is /), which the overlay covers");
  }
  const Fd parent_fd = open_parent(dir, parent_path);

  struct stat st;
  if (fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT || mkdirat(parent_fd.get(), name.c_str(), 0700) != 0 ||
        fstatat(parent_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      sandbox_failure(dir, errno_text());
    }
  }
  if (S_ISLNK(st.st_mode)) sandbox_failure(dir, "is a symbolic link; give the folder itself");
  if (!S_ISDIR(st.st_mode)) sandbox_failure(dir, "is not a folder");
  f.dir.reset(
      openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (f.dir.get() < 0 || fstat(f.dir.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    sandbox_failure(dir, "changed while it was being checked");
  }
  if (opened.st_uid != 0) sandbox_failure(dir, "is not owned by root");
  // Another user who may write in DIR could swap etc-upper or mnt for a link of theirs.
  if (writable_by_others(opened)) sandbox_failure(dir, "may be written by other users than root");
  // One run at a time: each mounts an overlay of its own on the same upper folder, and neither
  // the overlay nor libuser's locks in each run's own /etc order two runs. Waited for, and held
  // until the run ends (shell: until the command starts).
  while (flock(f.dir.get(), LOCK_EX) != 0) {
    if (errno != EINTR) sandbox_failure(dir, "cannot lock the folder: " + errno_text());
  }

  const int fd = f.dir.get();
  const std::string marker = read_at(fd, kMarker);
  if (!exists_at(fd, kMarker)) {
    for (const char* own : kOwnNames) {
      if (exists_at(fd, own)) {
        sandbox_failure(dir, std::string("holds ") + own + " but is no sandbox of passwdctl");
      }
    }
    replace_at(dir, f.path.c_str(), fd, kMarker, "", 0644, false);
  }
  f.prepared = marker == kReady;
  own_folder(dir, fd, kUpper, f.upper);
  own_folder(dir, fd, kWork, f.work);
  own_folder(dir, fd, kMnt, f.mnt);
}

// First of all, and before the folders are opened: the overlay takes its upper folder only from
// a mount of the namespace it is mounted in, so the descriptors it gets must be opened in the
// new one.
void private_namespace(const std::string& dir) {
  // Nothing mounted from here on may reach the machine's namespace.
  switch (base::enter_mount_namespace()) {
    case base::EnterStep::Done:
      return;
    case base::EnterStep::NotRoot:
      bad_input("--sandbox needs root: it makes a private mount namespace and mounts an overlay "
                "on /etc");
    case base::EnterStep::Unshare:
      sandbox_not_made(dir, "cannot make a private mount namespace: " + errno_text());
    case base::EnterStep::MakePrivate:
      sandbox_not_made(dir, "cannot make the mounts private: " + errno_text());
  }
}

void mount_folders(const std::string& dir, const Folders& f) {
  // The checked folders themselves, through their descriptors.
  if (!base::mount_etc_overlay(through(f.upper), through(f.work))) {
    if (errno == ENODEV) {
      sandbox_not_made(dir, "this kernel has no overlay file system (try: modprobe overlay)");
    }
    sandbox_not_made(dir, "cannot mount an overlay on /etc (" + errno_text() +
                             "); the folder's file system may not serve as an overlay's upper layer");
  }
  if (mount(through(f.mnt).c_str(), "/mnt", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    sandbox_not_made(dir, "cannot bind " + f.path + "/" + kMnt + " on /mnt: " + errno_text());
  }
  // A running name-service cache daemon would answer lookups from the machine's files.
  if (!base::hide_folder(kNscdFolder)) {
    sandbox_not_made(dir, std::string("cannot hide ") + kNscdFolder + ": " + errno_text());
  }
}

// ---- Preparation inside the namespace ---------------------------------------------------------

// Replaces /etc/`name` with `lines`, keeping its mode and owner.
void rewrite(const std::string& dir, const char* name, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  replace_at(dir, "/etc", -1, name, text, 0600, true);
}

// Every account made by the library joins "admin" and starts in "nogroup": both must exist, in
// /etc/group and, when the machine keeps one, in /etc/gshadow.
void ensure_groups(const std::string& dir) {
  std::optional<std::vector<std::string>> group_file = base::read_lines("/etc/group");
  if (!group_file) sandbox_not_made(dir, "the machine has no /etc/group");
  std::vector<std::string>& group = *group_file;
  std::set<std::string> names;
  std::set<unsigned long> gids;
  for (const auto& line : group) {
    names.insert(account_field(line, 0));
    gids.insert(std::strtoul(account_field(line, 2).c_str(), nullptr, 10));
  }
  std::vector<std::string> added;
  auto add = [&](const char* name, gid_t preferred) {
    if (names.count(name) != 0) return;
    gid_t gid = preferred;
    if (gids.count(gid) != 0) {
      gid = kFirstFreeGid;
      while (gid <= kLastFreeGid && gids.count(gid) != 0) ++gid;
      if (gid > kLastFreeGid) sandbox_not_made(dir, std::string("no free group id for ") + name);
    }
    gids.insert(gid);
    group.push_back(std::string(name) + ":x:" + std::to_string(gid) + ":");
    added.push_back(name);
  };
  add("nogroup", kNogroupGid);
  add("admin", kFirstFreeGid);
  if (!added.empty()) rewrite(dir, "group", group);

  std::optional<std::vector<std::string>> gshadow_file = base::read_lines("/etc/gshadow");
  if (!gshadow_file) return;
  std::vector<std::string>& gshadow = *gshadow_file;
  std::set<std::string> shadowed;
  for (const auto& line : gshadow) shadowed.insert(account_field(line, 0));
  bool changed = false;
  for (const char* name : {"nogroup", "admin"}) {
    if (shadowed.count(name) == 0) {
      gshadow.push_back(std::string(name) + ":!::");
      changed = true;
    }
  }
  if (changed) rewrite(dir, "gshadow", gshadow);
}

void prepare(const std::string& dir, const Folders& f) {
  replace_at(dir, "/etc", -1, "libuser.conf", kLibuserConf, 0644, false);
  // The group files are edited under the account-files lock, as the shadow tools do; it is
  // released before libuser (which takes it itself) runs.
  if (lckpwdf() != 0) sandbox_not_made(dir, "cannot lock the account files: " + errno_text());
  try {
    ensure_groups(dir);
  } catch (...) {
    (void)ulckpwdf();
    throw;
  }
  (void)ulckpwdf();
  std::string failed;
  if (!base::make_folders(kHistoryFolder, failed)) {
    sandbox_not_made(dir, "cannot make " + failed + ": " + errno_text());
  }
  replace_at(dir, f.path.c_str(), f.dir.get(), kMarker, kReady, 0644, false);
}

}  // namespace

std::string enter_sandbox(const std::string& dir) {
  private_namespace(dir);
  Folders folders;
  open_folders(dir, folders);
  mount_folders(dir, folders);
  if (!folders.prepared) prepare(dir, folders);
  (void)folders.dir.release();  // kept open, and with it the folder's lock
  // libuser would read another configuration named here, which may point outside the overlay.
  unsetenv("LIBUSER_CONF");
  return folders.path;
}

}  // namespace passwdctl
