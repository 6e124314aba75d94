// SPDX-License-Identifier: LGPL-2.1-or-later
// The name and hash checks of account creation, group membership and password change, through
// the real operations on the real libuser files and shadow modules.
//
// Input: the account name, a NUL byte, then the password hash (up to a further NUL). Without a
// NUL the whole input is the name and the hash is a fixed SHA-512-crypt one. Each input runs, on
// a fresh set of account files, creation (with a home, history depth 2 and privilege level 4),
// then adding the name to "staff", then a password change. After each of the three:
// - every passwd, shadow, history and privilege line of another name is as it was, in order;
// - every group keeps its name, id, password, administrators and the members other than the
//   name, in order; the name joins no group but "admin" (creation) or "staff" (membership); the
//   C library reads the member lists of both exactly as they are written;
// - below /mnt nothing is made or changed but the history files (still root's, mode 0600) and
//   homes that are one folder below /mnt/config/home, of the name or of the fixture's bob,
//   owned by their account; below /etc nothing changes but the account files, their backups,
//   the shadow lock, the account lock and the privilege-level files;
// - no log line holds a control character;
// - a creation that succeeds gives the name the home /mnt/config/home/NAME, an operation that
//   stores the hash leaves exactly that hash in the name's shadow line, and no shadow line of
//   the name has an empty password field.
#include <errno.h>
#include <ftw.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libuser/fs.h>

#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "libpasswd.h"
#include "sandbox/account_fields.hpp"
#include "sandbox/libuser_conf.hpp"

namespace {

using fuzz::remove_tree;
using fuzz::require;

constexpr char kDefaultHash[] = "$6$saltsaltsaltsalt$fuzzfuzzfuzzfuzzfuzz";
constexpr char kHomeBase[] = "/mnt/config/home";
constexpr char kPrivFile[] = "/etc/users_priv_lvl";
constexpr char kOverlayUpper[] = "/mnt/.etc-overlay/upper";
constexpr const char* kHistory = libpasswd::kHistoryPath;

// The fixture: root, nobody, alice, bob (with a home below the base) and an account whose name
// another tool accepted and that points out of the base folder.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "alice:x:1001:1001::/home/alice:/bin/sh\n"
    "bob:x:1002:1002::/mnt/config/home/bob:/usr/bin/clish\n"
    "../../net_fs/mnt/config/etc:x:1003:1003::/home/odd:/bin/sh\n";
constexpr char kShadow[] =
    "root:*:19000:0:99999:7:::\n"
    "nobody:*:19000:0:99999:7:::\n"
    "alice:$1$a1$A1:19000:0:99999:7:::\n"
    "bob:$1$b2$B2:19000:0:99999:7:::\n"
    "../../net_fs/mnt/config/etc:$1$o1$O1:19000:0:99999:7:::\n";
constexpr char kGroup[] =
    "root:x:0:\n"
    "staff:x:50:alice\n"
    "nogroup:x:65534:\n"
    "admin:x:1000:bob\n"
    "alice:x:1001:\n"
    "bob:x:1002:\n";
constexpr char kGshadow[] =
    "root:*::\n"
    "staff:!::alice\n"
    "nogroup:*::\n"
    "admin:!:root:bob\n"
    "alice:!::\n"
    "bob:!::\n";
constexpr char kHistoryLines[] = "alice:1:$1$a1$A1\nbob:2:$1$b1$B1,$1$b2$B2\n";
constexpr char kPrivLines[] = "alice:3\nbob:5\n";

// What /etc may hold changed after any call: the account files, libuser's backups of them, the
// shadow lock, the library's account lock, and the privilege-level file with its lock;
// libuser.conf and the skeleton are the fixture's own.
const char* const kEtcChanges[] = {"passwd",
                                   "shadow",
                                   "group",
                                   "gshadow",
                                   "passwd-",
                                   "shadow-",
                                   "group-",
                                   "gshadow-",
                                   ".pwd.lock",
                                   "libpasswd.lock",
                                   "users_priv_lvl",
                                   "users_priv_lvl.lock",
                                   "libuser.conf",
                                   "skel"};

std::vector<std::string> lines_of(const char* path) {
  const std::optional<std::string> bytes = fuzz::read_file(path);
  return bytes ? fuzz::split_lines(*bytes) : std::vector<std::string>{};
}

// The lines whose first field is not `name`.
std::vector<std::string> others(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (account_field(line, 0) != name) out.push_back(line);
  }
  return out;
}

std::vector<std::string> split_members(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    const size_t comma = list.find(',', start);
    out.push_back(
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

struct Entry {
  std::string path;
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

std::vector<Entry>* g_walk = nullptr;

std::vector<Entry> tree(const char* root) {
  std::vector<Entry> entries;
  g_walk = &entries;
  (void)nftw(
      root,
      [](const char* path, const struct stat* st, int, struct FTW*) {
        g_walk->push_back({path, st->st_uid, st->st_gid, st->st_mode});
        return 0;
      },
      16, FTW_PHYS);
  g_walk = nullptr;
  return entries;
}

// The uid of `name` in the passwd lines, or -1.
long uid_of(const std::vector<std::string>& passwd, const std::string& name) {
  for (const std::string& line : passwd) {
    if (account_field(line, 0) == name)
      return std::strtol(account_field(line, 2).c_str(), nullptr, 10);
  }
  return -1;
}

struct State {
  std::vector<std::string> passwd, shadow, group, gshadow, history, priv;
};

State read_state() {
  return {lines_of("/etc/passwd"),  lines_of("/etc/shadow"), lines_of("/etc/group"),
          lines_of("/etc/gshadow"), lines_of(kHistory),      lines_of(kPrivFile)};
}

// The group lines: all kept, each with the members other than `name` as they were; `name`
// joins only `joinable` (or no group when it is null).
void check_groups(const std::vector<std::string>& before, const std::vector<std::string>& after,
                  const std::string& name, const char* joinable, int members_field) {
  require(before.size() == after.size(), "a group line was added or removed");
  for (size_t i = 0; i < before.size(); ++i) {
    for (int f = 0; f < members_field; ++f) {
      require(account_field(before[i], f) == account_field(after[i], f),
              "a group's name, id or password changed");
    }
    const std::vector<std::string> was = split_members(account_field(before[i], members_field));
    const std::vector<std::string> is = split_members(account_field(after[i], members_field));
    std::vector<std::string> was_others, is_others;
    bool joined = false, was_member = false;
    for (const std::string& m : was) {
      if (m == name)
        was_member = true;
      else
        was_others.push_back(m);
    }
    for (const std::string& m : is) {
      if (m == name)
        joined = true;
      else
        is_others.push_back(m);
    }
    require(was_others == is_others, "another member of a group changed");
    if (joined && !was_member) {
      require(joinable != nullptr && account_field(after[i], 0) == joinable,
              "the name joined a group it must not");
    }
  }
}

void check_files(const std::string& name) {
  // Below /mnt: the history files as root's, and homes one folder below the base.
  const std::vector<std::string> passwd = lines_of("/etc/passwd");
  for (const Entry& e : tree("/mnt")) {
    const std::string& p = e.path;
    if (p.rfind("/mnt/.etc-overlay", 0) == 0) continue;
    if (p == "/mnt" || p == "/mnt/net_fs" || p == "/mnt/net_fs/mnt" ||
        p == "/mnt/net_fs/mnt/config" || p == libpasswd::kHistoryFolder || p == "/mnt/config" ||
        p == kHomeBase) {
      require(S_ISDIR(e.mode) && e.uid == 0 && e.gid == 0 && (e.mode & 07777) == 0755,
              "a folder above the homes or of the history changed");
      continue;
    }
    if (p.rfind(std::string(libpasswd::kHistoryFolder) + "/", 0) == 0) {
      const std::string file = p.substr(std::strlen(libpasswd::kHistoryFolder) + 1);
      require(file == "opasswd" || file == "opasswd.old" || file == "opasswd.lock",
              "an unexpected file in the history folder");
      require(S_ISREG(e.mode) && e.uid == 0 && e.gid == 0 && (e.mode & 07777) == 0600,
              "a history file is no longer root's alone");
      continue;
    }
    const std::string base = std::string(kHomeBase) + "/";
    require(p.rfind(base, 0) == 0, "a path outside the base home folder");
    const std::string rest = p.substr(base.size());
    const std::string home = rest.substr(0, rest.find('/'));
    require(home == "bob" || home == name, "a home that is not the name's");
    require(home != "." && home != "..", "a home that is the base or its parent");
    const long uid = uid_of(passwd, home);
    if (uid >= 0) require(static_cast<long>(e.uid) == uid, "a home not owned by its account");
  }
  // Below /etc: the overlay's upper folder holds what changed.
  for (const std::string& changed : fuzz::folder_entries(kOverlayUpper)) {
    bool allowed = false;
    for (const char* ok : kEtcChanges) allowed = allowed || changed == ok;
    require(allowed, "an unexpected file changed below /etc");
  }
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
}

enum class Operation { Create, Join, Password };

void check_step(const State& before, const State& after, const std::string& name, Operation op,
                int result, const std::string& hash) {
  require(others(before.passwd, name) == others(after.passwd, name), "another passwd line changed");
  require(others(before.shadow, name) == others(after.shadow, name), "another shadow line changed");
  require(others(before.history, name) == others(after.history, name),
          "another history line changed");
  require(others(before.priv, name) == others(after.priv, name), "another privilege line changed");
  const char* joinable = op == Operation::Create ? "admin"
                         : op == Operation::Join ? "staff"
                                                 : nullptr;
  check_groups(before.group, after.group, name, joinable, 3);
  check_groups(before.gshadow, after.gshadow, name, joinable, 3);
  // A member written as " root" is root to the C library.
  for (const char* group : {"staff", "admin"}) {
    std::string written;
    for (const std::string& line : after.group) {
      if (account_field(line, 0) == group) written = account_field(line, 3);
    }
    const struct group* read = getgrnam(group);
    require(read != nullptr, "the C library does not find a group");
    std::vector<std::string> members;
    for (char* const* m = read->gr_mem; *m != nullptr; ++m) members.emplace_back(*m);
    require(members == split_members(written), "the C library reads a member list otherwise");
  }
  for (const std::string& line : after.shadow) {
    require(account_field(line, 0) != name || !account_field(line, 1).empty(),
            "an account without a password");
  }
  if (op == Operation::Password || op == Operation::Join) {
    require(before.passwd == after.passwd, "the passwd file changed");
  }
  if (op == Operation::Join) require(before.shadow == after.shadow, "the shadow file changed");
  if (result == 0 && op != Operation::Join) {
    bool found = false;
    for (const std::string& line : after.shadow) {
      if (account_field(line, 0) == name) found = account_field(line, 1) == hash;
    }
    require(found, "the stored hash is not the one given");
  }
  if (result == 0 && op == Operation::Create) {
    bool found = false;
    for (const std::string& line : after.passwd) {
      if (account_field(line, 0) == name) {
        found = account_field(line, 5) == std::string(kHomeBase) + "/" + name &&
                account_field(line, 6) == "/bin/sh";
      }
    }
    require(found, "a created account without its home path and shell");
  }
  check_files(name);
}

void reset_fixture() {
  require(fuzz::inside_private_namespace(), "refusing to write outside the namespace");
  fuzz::write_file("/etc/passwd", kPasswd, 0644);
  fuzz::write_file("/etc/shadow", kShadow, 0640);
  fuzz::write_file("/etc/group", kGroup, 0644);
  fuzz::write_file("/etc/gshadow", kGshadow, 0640);
  fuzz::write_file(kPrivFile, kPrivLines, 0644);
  for (const char* stale : {"/etc/passwd-", "/etc/shadow-", "/etc/group-", "/etc/gshadow-",
                            "/etc/users_priv_lvl.tmp"}) {
    require(unlink(stale) == 0 || errno == ENOENT, "cannot remove a stale file");
  }
  fuzz::empty_folder(libpasswd::kHistoryFolder);
  fuzz::write_file(kHistory, kHistoryLines, 0600);
  remove_tree("/mnt/config");
  for (const char* dir : {"/mnt/config", kHomeBase, "/mnt/config/home/bob"}) {
    require(mkdir(dir, 0755) == 0, "cannot make the home folders");
  }
  fuzz::write_file("/mnt/config/home/bob/.profile", "# bob\n", 0644);
  require(chown("/mnt/config/home/bob", 1002, 1002) == 0 &&
              chown("/mnt/config/home/bob/.profile", 1002, 1002) == 0,
          "cannot hand bob his home");
}

}  // namespace

// libuser's flush of the name-service cache spawns /usr/sbin/nscd, which a fuzzing machine does
// not run: each call only starts a program that is not there, a few milliseconds under the
// sanitizers and several times per input (and leaks its spawn actions, libuser 0.64). Defined in
// the executable, this one takes its place and does nothing; the files are the same either way.
extern "C" void lu_nscd_flush_cache(const char* /*table*/) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({libpasswd::kHistoryFolder});
  fuzz::write_file("/etc/libuser.conf", kSandboxLibuserConf, 0644);
  remove_tree("/etc/skel");
  require(mkdir("/etc/skel", 0755) == 0, "cannot make the skeleton");
  fuzz::write_file("/etc/skel/.profile", "# operator profile\n", 0644);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string name(input.substr(0, nul));
  std::string hash = kDefaultHash;
  if (nul != std::string_view::npos) {
    const std::string_view rest = input.substr(nul + 1);
    hash.assign(rest.substr(0, rest.find('\0')));
  }

  reset_fixture();
  State before = read_state();
  const int created = passwd_add_user(name.c_str(), hash.c_str(), "/bin/sh", 2, 1, 4);
  State after = read_state();
  check_step(before, after, name, Operation::Create, created, hash);

  before = std::move(after);
  const int joined = passwd_add_user_to_group(name.c_str(), "staff");
  after = read_state();
  check_step(before, after, name, Operation::Join, joined, hash);

  before = std::move(after);
  const int changed = passwd_set_user_password(name.c_str(), hash.c_str(), 2);
  after = read_state();
  check_step(before, after, name, Operation::Password, changed, hash);
  return 0;
}
