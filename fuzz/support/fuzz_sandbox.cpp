#include "fuzz_sandbox.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {

constexpr long kOverlayMagic = 0x794c7630;
constexpr long kTmpfsMagic = 0x01021994;
// The overlay's upper and work folders live in the namespace's own /mnt.
constexpr char kOverlayRoot[] = "/mnt/.etc-overlay";
constexpr char kOverlayUpper[] = "/mnt/.etc-overlay/upper";
constexpr char kOverlayWork[] = "/mnt/.etc-overlay/work";

bool g_entered = false;

[[noreturn]] void unavailable(const char* step) {
  std::fprintf(stderr, "fuzz: cannot enter a private mount namespace (%s: %s)\n", step,
               std::strerror(errno));
  std::exit(kUnavailable);
}

ino_t inode_of(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

bool fs_is(const char* path, long magic) {
  struct statfs st;
  return statfs(path, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

void make_folders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) unavailable("mkdir");
  }
}

}  // namespace

void enter_private_namespace(const std::vector<std::string>& folders) {
  if (geteuid() != 0) {
    errno = EPERM;
    unavailable("the file-based fuzzers need root");
  }
  if (unshare(CLONE_NEWNS) != 0) unavailable("unshare(CLONE_NEWNS)");
  // Nothing mounted from here on propagates back to the machine.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) unavailable("make / private");
  if (mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") != 0) unavailable("tmpfs on /mnt");
  if (mkdir(kOverlayRoot, 0700) != 0 || mkdir(kOverlayUpper, 0755) != 0 ||
      mkdir(kOverlayWork, 0755) != 0) {
    unavailable("overlay folders");
  }
  const std::string options =
      std::string("lowerdir=/etc,upperdir=") + kOverlayUpper + ",workdir=" + kOverlayWork;
  if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) unavailable("overlay on /etc");
  g_entered = true;
  if (!inside_private_namespace()) unavailable("checking the namespace");
  for (const std::string& folder : folders) make_folders(folder);
}

bool inside_private_namespace() {
  return g_entered && inode_of("/proc/self/ns/mnt") != inode_of("/proc/1/ns/mnt") &&
         fs_is("/etc", kOverlayMagic) && fs_is("/mnt", kTmpfsMagic);
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz: invariant broken: %s\n", what);
  __builtin_trap();
}

void write_file(const std::string& path, std::string_view bytes, mode_t mode) {
  require(inside_private_namespace(), "refusing to write outside the private namespace");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  require(fd >= 0, "cannot create an input file");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    require(n > 0, "cannot write an input file");
    done += static_cast<size_t>(n);
  }
  require(fchmod(fd, mode) == 0 && close(fd) == 0, "cannot finish an input file");
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    require(n >= 0, "cannot read a result file");
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  (void)close(fd);
  return out;
}

void empty_folder(const std::string& folder) {
  require(inside_private_namespace(), "refusing to remove files outside the private namespace");
  for (const std::string& name : folder_entries(folder)) {
    const std::string path = folder + "/" + name;
    require(unlink(path.c_str()) == 0, "cannot empty the folder");
  }
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  require(dir != nullptr, "cannot list the folder");
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

int file_mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> split_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    lines.emplace_back(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return lines;
}

bool take_line(std::string_view& rest, std::string& line) {
  const size_t end = rest.find('\n');
  if (end == std::string_view::npos) return false;
  line.assign(rest.substr(0, end));
  rest.remove_prefix(end + 1);
  return true;
}

int parse_int(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace fuzz
