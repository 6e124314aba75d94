// --sandbox DIR: a private mount namespace with an overlay on /etc and DIR/mnt on /mnt.
#include "sandbox.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <shadow.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "account_fields.hpp"
#include "cli.hpp"
#include "sandbox_libuser_conf.hpp"

namespace passwdctl {
namespace {

// DIR's layout. The marker says that DIR is a sandbox of this tool; it holds "ready" once the
// first use has prepared the overlay.
constexpr char kMarker[] = ".passwdctl-sandbox";
constexpr char kReady[] = "ready\n";
constexpr char kUpper[] = "etc-upper";
constexpr char kWork[] = "etc-work";
constexpr char kMnt[] = "mnt";
constexpr const char* kOwnNames[] = {kUpper, kWork, kMnt};

constexpr char kHistoryFolder[] = "/mnt/net_fs/mnt/config/etc";
constexpr char kNscdFolder[] = "/run/nscd";

// Written by passwdctl for its sandbox: accounts in the files below /etc.
const std::string kLibuserConf =
    std::string("# Written by passwdctl for its sandbox: accounts in the files below /etc.\n") +
    kSandboxLibuserConf;

constexpr gid_t kNogroupGid = 65534;
constexpr gid_t kFirstFreeGid = 1000;
constexpr gid_t kLastFreeGid = 59999;

std::string errno_text() { return std::strerror(errno); }

[[noreturn]] void sandbox_failure(const std::string& dir, const std::string& why) {
  fail("sandbox " + quoted(dir) + ": " + why);
}

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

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

void write_at(const std::string& dir, int dirfd, const char* name, const std::string& text) {
  Fd fd(openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0 || write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fsync(fd.get()) != 0) {
    sandbox_failure(dir, std::string("cannot write ") + name + ": " + errno_text());
  }
}

// DIR/name as a folder of root's own: made when missing, refused when it is anything else.
void own_folder(const std::string& dir, int dirfd, const char* name) {
  if (mkdirat(dirfd, name, 0755) != 0 && errno != EEXIST) {
    sandbox_failure(dir, std::string("cannot make ") + name + ": " + errno_text());
  }
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
    sandbox_failure(dir, std::string(name) + " is not a folder owned by root");
  }
}

// Checks DIR and opens it. DIR is made when missing; a symbolic link, a file, a folder of
// another owner or that others may write in, and a folder that holds our names without being a
// sandbox are refused.
std::string open_folder(const std::string& dir, Fd& out_fd, bool& prepared) {
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT || mkdir(dir.c_str(), 0700) != 0 || lstat(dir.c_str(), &st) != 0) {
      sandbox_failure(dir, errno_text());
    }
  }
  if (S_ISLNK(st.st_mode)) sandbox_failure(dir, "is a symbolic link; give the folder itself");
  if (!S_ISDIR(st.st_mode)) sandbox_failure(dir, "is not a folder");
  if (st.st_uid != 0) sandbox_failure(dir, "is not owned by root");
  // Another user who may write in DIR could swap etc-upper or mnt for a link between the checks
  // below and the mounts, and have the overlay write wherever the link points.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    sandbox_failure(dir, "may be written by other users than root");
  }

  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) sandbox_failure(dir, errno_text());
  out_fd.reset(fd);
  struct stat opened;
  if (fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    sandbox_failure(dir, "changed while it was being checked");
  }

  char resolved[PATH_MAX];
  if (realpath(dir.c_str(), resolved) == nullptr) sandbox_failure(dir, errno_text());
  const std::string path = resolved;
  // The overlay's options are a comma-separated list, and its lower layer must not hold the
  // upper one.
  if (path.find_first_of(",:\\\n") != std::string::npos) {
    sandbox_failure(dir, "its path holds ',', ':', '\\' or a line feed, which mount options cannot carry");
  }
  if (path == "/" || path == "/etc" || path.compare(0, 5, "/etc/") == 0) {
    sandbox_failure(dir, "lies in /etc (or is /), which the overlay covers");
  }

  const std::string marker = read_at(fd, kMarker);
  if (!exists_at(fd, kMarker)) {
    for (const char* name : kOwnNames) {
      if (exists_at(fd, name)) {
        sandbox_failure(dir, std::string("holds ") + name + " but is no sandbox of passwdctl");
      }
    }
    write_at(dir, fd, kMarker, "");
  }
  prepared = marker == kReady;
  for (const char* name : kOwnNames) own_folder(dir, fd, name);
  return path;
}

void enter_namespace(const std::string& dir, const std::string& path) {
  if (unshare(CLONE_NEWNS) != 0) {
    sandbox_failure(dir, "cannot make a private mount namespace: " + errno_text());
  }
  // Nothing mounted from here on may reach the machine's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    sandbox_failure(dir, "cannot make the mounts private: " + errno_text());
  }
  const std::string options =
      "lowerdir=/etc,upperdir=" + path + "/" + kUpper + ",workdir=" + path + "/" + kWork;
  if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
    if (errno == ENODEV) {
      sandbox_failure(dir, "this kernel has no overlay file system (try: modprobe overlay)");
    }
    sandbox_failure(dir, "cannot mount an overlay on /etc (" + errno_text() +
                             "); the folder's file system may not serve as an overlay's upper layer");
  }
  const std::string mnt = path + "/" + kMnt;
  if (mount(mnt.c_str(), "/mnt", nullptr, MS_BIND | MS_REC, nullptr) != 0) {
    sandbox_failure(dir, "cannot bind " + mnt + " on /mnt: " + errno_text());
  }
  // A running name-service cache daemon would answer lookups from the machine's files.
  struct stat st;
  if (stat(kNscdFolder, &st) == 0 && S_ISDIR(st.st_mode) &&
      mount("tmpfs", kNscdFolder, "tmpfs", 0, "mode=0755") != 0) {
    sandbox_failure(dir, std::string("cannot hide ") + kNscdFolder + ": " + errno_text());
  }
}

// ---- Preparation inside the namespace ---------------------------------------------------------

std::vector<std::string> read_lines(const char* path, bool& found) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path, "re");
  found = f != nullptr;
  if (f == nullptr) return lines;
  char* line = nullptr;
  size_t size = 0;
  ssize_t n;
  while ((n = getline(&line, &size, f)) > 0) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    lines.push_back(std::move(text));
  }
  std::free(line);
  std::fclose(f);
  return lines;
}

// Replaces `path` with `lines`, keeping its mode and owner, through a temporary file and rename.
void rewrite(const std::string& dir, const char* path, const std::vector<std::string>& lines) {
  struct stat st;
  if (stat(path, &st) != 0) sandbox_failure(dir, std::string("cannot stat ") + path + ": " + errno_text());
  const std::string temporary = std::string(path) + ".passwdctl-new";
  Fd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  const bool written =
      fd.get() >= 0 && fchown(fd.get(), st.st_uid, st.st_gid) == 0 &&
      fchmod(fd.get(), st.st_mode & 07777) == 0 &&
      write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
      fsync(fd.get()) == 0;
  if (!written || rename(temporary.c_str(), path) != 0) {
    const std::string why = errno_text();
    (void)unlink(temporary.c_str());
    sandbox_failure(dir, std::string("cannot rewrite ") + path + ": " + why);
  }
}

// Every account made by the library joins "admin" and starts in "nogroup": both must exist, in
// /etc/group and, when the machine keeps one, in /etc/gshadow.
void ensure_groups(const std::string& dir) {
  bool found = false;
  std::vector<std::string> group = read_lines("/etc/group", found);
  if (!found) sandbox_failure(dir, "the machine has no /etc/group");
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
      if (gid > kLastFreeGid) sandbox_failure(dir, std::string("no free group id for ") + name);
    }
    gids.insert(gid);
    group.push_back(std::string(name) + ":x:" + std::to_string(gid) + ":");
    added.push_back(name);
  };
  add("nogroup", kNogroupGid);
  add("admin", kFirstFreeGid);
  if (!added.empty()) rewrite(dir, "/etc/group", group);

  std::vector<std::string> gshadow = read_lines("/etc/gshadow", found);
  if (!found) return;
  std::set<std::string> shadowed;
  for (const auto& line : gshadow) shadowed.insert(account_field(line, 0));
  bool changed = false;
  for (const char* name : {"nogroup", "admin"}) {
    if (shadowed.count(name) == 0) {
      gshadow.push_back(std::string(name) + ":!::");
      changed = true;
    }
  }
  if (changed) rewrite(dir, "/etc/gshadow", gshadow);
}

void make_folders(const std::string& dir, const char* path) {
  std::string prefix;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    prefix += "/" + part;
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      sandbox_failure(dir, "cannot make " + prefix + ": " + errno_text());
    }
  }
}

void prepare(const std::string& dir, int dirfd) {
  {
    Fd fd(open("/etc/libuser.conf", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0 ||
        write(fd.get(), kLibuserConf.data(), kLibuserConf.size()) != static_cast<ssize_t>(kLibuserConf.size())) {
      sandbox_failure(dir, "cannot write /etc/libuser.conf: " + errno_text());
    }
  }
  // The group files are edited under the account-files lock, as the shadow tools do; it is
  // released before libuser (which takes it itself) runs.
  if (lckpwdf() != 0) sandbox_failure(dir, "cannot lock the account files: " + errno_text());
  try {
    ensure_groups(dir);
  } catch (...) {
    (void)ulckpwdf();
    throw;
  }
  (void)ulckpwdf();
  make_folders(dir, kHistoryFolder);
  write_at(dir, dirfd, kMarker, kReady);
}

}  // namespace

std::string enter_sandbox(const std::string& dir) {
  if (geteuid() != 0) {
    fail("--sandbox needs root: it makes a private mount namespace and mounts an overlay on /etc");
  }
  Fd fd;
  bool prepared = false;
  const std::string path = open_folder(dir, fd, prepared);
  enter_namespace(dir, path);
  if (!prepared) prepare(dir, fd.get());
  // libuser would read another configuration named here, which may point outside the overlay.
  unsetenv("LIBUSER_CONF");
  return path;
}

}  // namespace passwdctl
