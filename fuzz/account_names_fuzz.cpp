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

#include "account_state.hpp"
#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "libpasswd.h"
#include "sandbox/account_fields.hpp"

namespace {

using fuzz::remove_tree;
using fuzz::require;
using State = fuzz::AccountState;

constexpr char kDefaultHash[] = "$6$saltsaltsaltsalt$fuzzfuzzfuzzfuzzfuzz";
using fuzz::kHomeBase;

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

void check_files(const std::string& name) {
  // Below /mnt: the history files as root's, and homes one folder below the base.
  const std::vector<std::string> passwd = fuzz::lines_of("/etc/passwd");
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
  fuzz::check_etc_changes();
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
}

enum class Operation { Create, Join, Password };

void check_step(const State& before, const State& after, const std::string& name, Operation op,
                int result, const std::string& hash) {
  fuzz::check_other_lines(before, after, name);
  const std::vector<std::string> joinable = op == Operation::Create ? std::vector<std::string>{"admin"}
                                            : op == Operation::Join ? std::vector<std::string>{"staff"}
                                                                    : std::vector<std::string>{};
  fuzz::check_groups(before, after, name, joinable);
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
    require(members == fuzz::split_members(written),
            "the C library reads a member list otherwise");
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({libpasswd::kHistoryFolder});
  fuzz::prepare_libuser();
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

  fuzz::reset_account_fixture(kPasswd, kShadow, kGroup, kGshadow);
  State before = fuzz::read_account_state();
  const int created = passwd_add_user(name.c_str(), hash.c_str(), "/bin/sh", 2, 1, 4);
  State after = fuzz::read_account_state();
  check_step(before, after, name, Operation::Create, created, hash);

  before = std::move(after);
  const int joined = passwd_add_user_to_group(name.c_str(), "staff");
  after = fuzz::read_account_state();
  check_step(before, after, name, Operation::Join, joined, hash);

  before = std::move(after);
  const int changed = passwd_set_user_password(name.c_str(), hash.c_str(), 2);
  after = fuzz::read_account_state();
  check_step(before, after, name, Operation::Password, changed, hash);
  return 0;
}
