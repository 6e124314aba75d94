// SPDX-License-Identifier: LGPL-2.1-or-later
// Crash consistency of the account operations, which libuser writes one file after another.
// - Killed: SIGKILL before each rename or link in turn, then the same call again. After the
//   kill: no hash in /etc/passwd, no lock held. After the call: the account whole (or, deleted,
//   without a trace), shadow-utils' checks clean, no file of a killed writer left.
// - Power cut: for every state a cut may leave (support/power_cut.hpp), the same call brings
//   the account to whole or to no trace; after the call returned, only its result is found.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <crypt.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"
#include "power_cut.hpp"
#include "reliability_trace.hpp"
#include "sandbox.hpp"

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr char kUser[] = "op1";
constexpr char kPassword[] = "op1-first-password";
constexpr char kNewPassword[] = "op1-second-password";
constexpr char kHome[] = "/mnt/config/home/op1";
using sandbox::kPriv;
using sandbox::kHistory;
constexpr int kLevel = 5;
constexpr int kLifetime = 45;
// A call after a kill must come back well within this; a lock left held would block it.
constexpr int kLaterCallSeconds = 20;

const char* const kAccountFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"};

const std::string& hash_of(const char* password) {
  static std::string first = crypt(kPassword, "$6$op1first$");
  static std::string second = crypt(kNewPassword, "$6$op1second$");
  return password == kPassword ? first : second;
}

int create() {
  const char* const groups[] = {"staff"};
  return passwd_add_user_with_groups(kUser, hash_of(kPassword).c_str(), nullptr, 3, 1, kLevel,
                                     groups, 1);
}

// Field `index` of the colon-separated `line` ("" when it has fewer).
std::string field(const std::string& line, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) {
    start = line.find(':', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  return line.substr(start, line.find(':', start) - start);
}

// The names of a group line's member list (field 3 of both files).
std::vector<std::string> members(const std::string& line) {
  std::vector<std::string> out;
  const std::string list = field(line, 3);
  for (size_t start = 0; start < list.size();) {
    const size_t comma = list.find(',', start);
    out.push_back(list.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

bool member_of(const char* file, const char* group) {
  const auto list = members(sandbox::line_of(file, group));
  return std::find(list.begin(), list.end(), kUser) != list.end();
}

// Whatever a writer of the account files leaves beside them when it is killed: its new files
// and its lock files.
std::vector<std::string> leftovers() {
  std::vector<std::string> out;
  if (DIR* etc = opendir("/etc")) {
    while (const dirent* e = readdir(etc)) {
      const std::string name = e->d_name;
      for (const char* base : {"passwd", "shadow", "group", "gshadow"}) {
        const std::string b = base;
        if (name == b + "+" || name.rfind(b + ".lock", 0) == 0) out.push_back(name);
      }
    }
    closedir(etc);
  }
  return out;
}

std::string priv_file() { return sandbox::exists(kPriv) ? sandbox::read_file(kPriv) : ""; }

// What an account of kUser must be after a creation (or a later call on it) ended well.
void expect_whole(const char* password) {
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  EXPECT_EQ(field(sandbox::line_of("/etc/passwd", kUser), 1), "x");
  EXPECT_EQ(passwd_validate_password(kUser, password), 1);
  for (const char* file : {"/etc/group", "/etc/gshadow"}) {
    for (const char* group : {"admin", "staff"}) {
      EXPECT_TRUE(member_of(file, group)) << kUser << " is not in " << group << " of " << file;
    }
  }
}

void expect_created() {
  expect_whole(kPassword);
  EXPECT_THAT(priv_file(), HasSubstr(std::string(kUser) + ":5\n"));
  EXPECT_EQ(passwd_check_old_pass(kUser, kPassword, 0), -1) << "no history entry";
  struct stat st;
  ASSERT_EQ(stat(kHome, &st), 0);
  EXPECT_EQ(std::to_string(st.st_uid), field(sandbox::line_of("/etc/passwd", kUser), 2));
}

// Nothing of kUser in the account files, the privilege file or below the homes; and a new
// account of the name starts without the old one's memberships and level.
void expect_no_trace() {
  for (const char* file : kAccountFiles) {
    EXPECT_THAT(sandbox::line_of(file, kUser), IsEmpty()) << file;
    EXPECT_THAT(sandbox::read_file(file), Not(HasSubstr("," + std::string(kUser))))
        << file << " still lists " << kUser;
    EXPECT_THAT(sandbox::read_file(file), Not(HasSubstr(":" + std::string(kUser))))
        << file << " still lists " << kUser;
  }
  EXPECT_THAT(priv_file(), Not(HasSubstr(std::string(kUser) + ":")));
  EXPECT_FALSE(sandbox::exists(kHome));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());

  ASSERT_EQ(passwd_add_user(kUser, hash_of(kPassword).c_str(), nullptr, 0, 0, 0), 0);
  for (const char* file : {"/etc/group", "/etc/gshadow"}) {
    EXPECT_FALSE(member_of(file, "staff")) << "the new account inherited staff of " << file;
  }
  EXPECT_THAT(priv_file(), Not(HasSubstr(std::string(kUser) + ":")));
}

struct Scenario {
  const char* name;
  bool account_before;  // op1 exists (made by create()) before the operation
  std::function<int()> operation;
  std::function<void()> expect_done;
  friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

std::vector<Scenario> scenarios() {
  return {
      {"Creation", false, create, expect_created},
      {"Deletion", true, [] { return passwd_delete_user(kUser); }, expect_no_trace},
      {"PasswordChange", true,
       [] { return passwd_set_user_password(kUser, hash_of(kNewPassword).c_str(), 3); },
       [] { expect_whole(kNewPassword); }},
      {"AddToGroup", true, [] { return passwd_add_user_to_group(kUser, "users"); },
       [] {
         expect_whole(kPassword);
         EXPECT_TRUE(member_of("/etc/group", "users"));
         EXPECT_TRUE(member_of("/etc/gshadow", "users"));
       }},
      {"Lock", true, [] { return passwd_user_lock(kUser); },
       [] {
         EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
         EXPECT_EQ(sandbox::shadow_field(kUser), "!!" + hash_of(kPassword));
       }},
      {"Aging", true, [] { return passwd_set_last_change_lifetime_password(kUser, 20000, kLifetime); },
       [] {
         expect_whole(kPassword);
         EXPECT_EQ(sandbox::shadow_field(kUser, 2), "20000");
         EXPECT_EQ(sandbox::shadow_field(kUser, 4), std::to_string(kLifetime));
       }},
  };
}

bool is_rename_or_link(const std::string& call) {
  return call.rfind("rename", 0) == 0 || call.rfind("link", 0) == 0;
}

struct AccountCrashTest : SandboxTest, ::testing::WithParamInterface<Scenario> {
  // The state before the operation: the fixture, a group "users" with nobody in it, and op1
  // for the operations on an existing account.
  void lay_down() {
    sandbox::reset();
    sandbox::write_file("/etc/group", sandbox::read_file("/etc/group") + "users:x:100:\n");
    sandbox::write_file("/etc/gshadow", sandbox::read_file("/etc/gshadow") + "users:!::\n", 0640);
    if (GetParam().account_before) {
      ASSERT_EQ(create(), 0);
    }
    rec::reset();
  }

  // The operation as the children run it; also under umask 0, so that no file of the
  // account's depends on the caller's umask.
  std::function<int()> work() const {
    return [op = GetParam().operation] {
      (void)umask(0);
      return op();
    };
  }

  // The call again, after a kill or a power cut: it must not block, and it must succeed (a
  // deletion that had got as far as the last line finds no account: -1 then).
  void call_again() {
    const reliability::Timed later = reliability::run_with_timeout(work(), kLaterCallSeconds);
    ASSERT_TRUE(later.finished) << "the call again blocked";
    if (std::string(GetParam().name) == "Deletion") {
      ASSERT_THAT(later.result, AnyOf(Eq(0), Eq(-1)));
    } else {
      ASSERT_EQ(later.result, 0);
    }
    GetParam().expect_done();
    EXPECT_THAT(leftovers(), IsEmpty()) << "a file of a killed writer outlived the call again";
  }
};

TEST_P(AccountCrashTest, EveryKillBeforeARenameOrLinkLeavesWhatTheCallAgainMakesWhole) {
  // Once in this process first, so that what the call loads on its first use (NSS modules,
  // libuser's) is loaded in every child alike and each takes the same path to the kill.
  lay_down();
  ASSERT_EQ(work()(), 0);
  GetParam().expect_done();
  lay_down();
  const reliability::Trace whole = reliability::run_traced(work(), reliability::kNoKill);
  if (!whole.traced) GTEST_SKIP() << "cannot trace a child here: " << whole.problem;
  ASSERT_TRUE(whole.exited) << whole.problem;
  ASSERT_EQ(whole.result, 0);
  GetParam().expect_done();

  std::vector<size_t> points;
  for (size_t k = 0; k < whole.changes.size(); ++k) {
    if (is_rename_or_link(whole.changes[k])) points.push_back(k);
  }
  ASSERT_GE(points.size(), 2u);
  for (const size_t k : points) {
    SCOPED_TRACE("killed before changing call " + std::to_string(k + 1) + " of " +
                 std::to_string(whole.changes.size()) + " (" + whole.changes[k] + ")");
    lay_down();
    const reliability::Trace cut = reliability::run_traced(work(), static_cast<int>(k));
    ASSERT_TRUE(cut.killed) << cut.problem;
    ASSERT_EQ(cut.changes,
              std::vector<std::string>(whole.changes.begin(), whole.changes.begin() + long(k)))
        << "the run took another path";
    ASSERT_THAT(sandbox::read_file("/etc/passwd"), Not(HasSubstr(":$")))
        << "a hash stands in /etc/passwd";
    call_again();
    if (HasFailure()) return;
  }
  std::printf("[ kill points ] %s: %zu renames and links of %zu changing calls\n",
              GetParam().name, points.size(), whole.changes.size());
}

// The account files, the privilege file and the history as the power-cut model sees them.
const std::vector<std::string> kCutPaths = {"/etc/passwd", "/etc/shadow", "/etc/group",
                                            "/etc/gshadow", kPriv, kHistory};

std::vector<power_cut::Seen> files_now() {
  std::vector<power_cut::Seen> now(kCutPaths.size());
  for (size_t i = 0; i < kCutPaths.size(); ++i) {
    struct stat st;
    if (lstat(kCutPaths[i].c_str(), &st) == 0) {
      now[i] = power_cut::FileState{sandbox::read_file(kCutPaths[i]), st.st_mode & 07777,
                                    st.st_uid, st.st_gid};
    }
  }
  return now;
}

// The index of the first fsync of `folder` among `calls` (their size when there is none).
size_t first_sync_of(const std::vector<reliability::FileCall>& calls, const std::string& folder) {
  using Op = reliability::FileCall::Op;
  std::map<long long, std::string> open;
  for (size_t i = 0; i < calls.size(); ++i) {
    const reliability::FileCall& c = calls[i];
    if (c.op == Op::Open && c.result >= 0) open[c.result] = c.path;
    if (c.op == Op::Close) open.erase(c.fd);
    if (c.op == Op::Sync && open.count(c.fd) != 0 && open[c.fd] == folder) return i;
  }
  return calls.size();
}

void put(const std::string& path, const power_cut::Seen& seen) {
  if (!seen) {
    (void)unlink(path.c_str());
    return;
  }
  sandbox::write_file(path, seen->data, seen->mode);
  ASSERT_EQ(chown(path.c_str(), seen->uid, seen->gid), 0);
}

TEST_P(AccountCrashTest, EveryPowerCutLeavesWhatTheCallAgainMakesWholeAndNothingOnceReturned) {
  lay_down();
  power_cut::Model model;
  for (const char* base : {"passwd", "shadow", "group", "gshadow", "users_priv_lvl"}) {
    model.watch("/etc", base);
  }
  model.watch(sandbox::kHistoryFolder, "opasswd");
  model.snapshot();

  const reliability::Recording run = reliability::record_file_calls(work());
  if (!run.traced) GTEST_SKIP() << "cannot trace a child here: " << run.problem;
  ASSERT_TRUE(run.exited) << run.problem;
  ASSERT_EQ(run.result, 0);
  ASSERT_TRUE(model.replay(run.calls, 0, geteuid(), getegid())) << model.problem();
  const std::vector<power_cut::Seen> now = files_now();
  ASSERT_EQ(model.live(kCutPaths), now) << "the model did not follow the calls";

  // Every distinct state at any point; the home is left as the run made it (its own
  // durability is the home's test), so the states are those of the files.
  std::vector<std::vector<power_cut::Seen>> states;
  size_t looked_at = 0;
  for (size_t k = 0; k <= model.calls(); ++k) {
    auto after = model.states_after(k, kCutPaths, looked_at);
    if (k == model.calls()) {
      ASSERT_THAT(after, ::testing::ElementsAre(now)) << "returned, and not yet on the disk";
    }
    for (auto& state : after) {
      if (std::find(states.begin(), states.end(), state) == states.end()) states.push_back(state);
    }
  }
  const bool deletion = std::string(GetParam().name) == "Deletion";
  if (deletion) {
    ASSERT_LT(first_sync_of(run.calls, "/etc"), first_sync_of(run.calls, "/mnt/config/home"))
        << "the home may go before the account's lines are on the disk";
  }
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE("power-cut state " + std::to_string(i + 1) + " of " +
                 std::to_string(states.size()));
    // The home as it was before the run, in every state: a deletion removes it last, after the
    // lines it leaves are on the disk, so any of them may be found with the home still there.
    lay_down();
    for (size_t p = 0; p < kCutPaths.size(); ++p) put(kCutPaths[p], states[i][p]);
    call_again();
    if (HasFailure()) return;
  }
  std::printf("[ power cut ] %s: %zu calls, %zu distinct states, each made whole again\n",
              GetParam().name, model.calls(), states.size());
}

INSTANTIATE_TEST_SUITE_P(Accounts, AccountCrashTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
