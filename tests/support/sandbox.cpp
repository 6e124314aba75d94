#include "sandbox.hpp"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sandbox/libuser_conf.hpp"

namespace sandbox {
namespace {

// A tmpfs of the namespace, mounted on a fresh folder below /tmp; it holds the overlay's upper
// and work folders. The rest of /tmp stays the machine's, so a build tree there stays visible.
std::string g_scratch;
constexpr long kOverlayMagic = 0x794c7630;
constexpr long kTmpfsMagic = 0x01021994;

std::string g_reason = "not started";
bool g_inside = false;

bool fail(const std::string& why) {
  g_reason = why + ": " + std::strerror(errno);
  return false;
}

void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

ino_t ns_inode(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 ? st.st_ino : 0;
}

bool fs_is(const char* path, long magic) {
  struct statfs st;
  return statfs(path, &st) == 0 && static_cast<long>(st.f_type) == magic;
}

void mount_fresh() {
  (void)umount2("/etc", MNT_DETACH);
  (void)umount2("/mnt", MNT_DETACH);
  const std::string root = g_scratch + "/overlay";
  const std::string upper = root + "/upper";
  const std::string work = root + "/work";
  remove_tree(root);
  must(mkdir(root.c_str(), 0700) == 0, "mkdir " + root);
  must(mkdir(upper.c_str(), 0755) == 0 && mkdir(work.c_str(), 0755) == 0, "mkdir overlay dirs");
  const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
  must(mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0, "mount overlay on /etc");
  must(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755") == 0, "mount tmpfs on /mnt");
}

}  // namespace

const char* const kAliceHash =
    "$6$saltsaltsaltsalt$JZdv..J68OV8D98.xEvmNveso6WWmqQoAdx6cuVCP5W2.FWkZ2gWB0FfKZNvKdasQcBY4rFlQK"
    "GBIx8K9Qd9g/";
const char* const kBobHash = "$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1";

bool enter() {
  if (geteuid() != 0) {
    errno = EPERM;
    return fail("the tests that change accounts need root");
  }
  if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("make / private");
  char scratch[] = "/tmp/passwd-sandbox.XXXXXX";
  if (mkdtemp(scratch) == nullptr) return fail("mkdtemp below /tmp");
  g_scratch = scratch;
  if (mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") != 0) {
    (void)rmdir(scratch);
    return fail("tmpfs on the scratch folder");
  }
  // The mounts vanish with the namespace; the folder below /tmp is the machine's, so remove it.
  std::atexit([] {
    (void)umount2("/etc", MNT_DETACH);
    (void)umount2("/mnt", MNT_DETACH);
    (void)umount2(g_scratch.c_str(), MNT_DETACH);
    (void)rmdir(g_scratch.c_str());
  });
  try {
    mount_fresh();
  } catch (const std::exception& e) {
    g_reason = e.what();
    return false;
  }
  g_inside = true;
  return true;
}

const std::string& unavailable_reason() { return g_reason; }

bool required() {
  const char* value = std::getenv("PASSWD_REQUIRE_SANDBOX");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool inside_private_namespace() {
  return g_inside && ns_inode("/proc/self/ns/mnt") != ns_inode("/proc/1/ns/mnt") &&
         fs_is("/etc", kOverlayMagic) && fs_is("/mnt", kTmpfsMagic);
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  // Writing anywhere below /etc or /mnt outside the namespace would change the machine.
  if (!inside_private_namespace()) throw std::runtime_error("refusing to write outside the sandbox");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  must(fd >= 0, "open " + path);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    must(n > 0, "write " + path);
    done += static_cast<size_t>(n);
  }
  must(fchmod(fd, mode) == 0, "chmod " + path);
  must(close(fd) == 0, "close " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
  (void)nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int type, struct FTW*) {
        return type == FTW_DP ? rmdir(p) : unlink(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void reset() {
  if (!inside_private_namespace()) throw std::runtime_error("not inside the private namespace");
  mount_fresh();
  write_file("/etc/libuser.conf", kSandboxLibuserConf);
  write_file("/etc/passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
             "alice:x:1001:1001::/home/alice:/bin/sh\n"
             "bob:x:1002:1002::/home/bob:/bin/sh\n");
  write_file("/etc/shadow",
             std::string("root:*:19000:0:99999:7:::\n"
                         "nobody:*:19000:0:99999:7:::\n"
                         "alice:") + kAliceHash + ":19000:0:99999:7:::\n"
                         "bob:" + kBobHash + ":19000:0:99999:7:::\n",
             0640);
  write_file("/etc/group",
             "root:x:0:\n"
             "staff:x:50:alice\n"
             "nogroup:x:65534:\n"
             "admin:x:1000:\n"
             "alice:x:1001:\n"
             "bob:x:1002:\n");
  write_file("/etc/gshadow",
             "root:*::\n"
             "staff:!::alice\n"
             "nogroup:*::\n"
             "admin:!::\n"
             "alice:!::\n"
             "bob:!::\n",
             0640);
  for (const char* stale : {"/etc/passwd-", "/etc/shadow-", "/etc/group-", "/etc/gshadow-",
                            "/etc/users_priv_lvl", "/etc/users_priv_lvl.tmp",
                            "/etc/users_priv_lvl.lock", "/etc/.pwd.lock"}) {
    (void)unlink(stale);
  }
  remove_tree("/etc/skel");
  must(mkdir("/etc/skel", 0755) == 0, "mkdir /etc/skel");
  write_file("/etc/skel/.profile", "# operator profile\n");
  must(mkdir("/etc/skel/.config", 0755) == 0, "mkdir /etc/skel/.config");
  write_file("/etc/skel/.config/clish", "prompt=device\n");
  for (const char* dir : {"/mnt/net_fs", "/mnt/net_fs/mnt", "/mnt/net_fs/mnt/config",
                          "/mnt/net_fs/mnt/config/etc"}) {
    must(mkdir(dir, 0755) == 0, std::string("mkdir ") + dir);
  }
}

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

std::string line_of(const std::string& path, const std::string& name) {
  for (const auto& line : lines(read_file(path))) {
    if (line.compare(0, name.size() + 1, name + ":") == 0) return line;
  }
  return "";
}

std::string shadow_field(const std::string& user, int index) {
  const std::string line = line_of("/etc/shadow", user);
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = line.find(':', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(':', start) - start);
}

void set_shadow_line(const std::string& user, const std::string& line) {
  std::string out;
  bool replaced = false;
  for (const auto& old : lines(read_file("/etc/shadow"))) {
    if (old.compare(0, user.size() + 1, user + ":") == 0) {
      out += line + "\n";
      replaced = true;
    } else {
      out += old + "\n";
    }
  }
  if (!replaced) out += line + "\n";
  write_file("/etc/shadow", out, 0640);
}

std::string consistency_problems() {
  std::string report;
  for (const char* command : {"pwck -r -q /etc/passwd /etc/shadow 2>&1",
                              "grpck -r /etc/group /etc/gshadow 2>&1"}) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return std::string("cannot run ") + command;
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 || !output.empty()) {
      report += std::string(command) + " (status " + std::to_string(status) + "):\n" + output;
    }
  }
  return report;
}

}  // namespace sandbox
