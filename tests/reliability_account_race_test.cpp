// SPDX-License-Identifier: LGPL-2.1-or-later
// Concurrent callers of the account operations, in several processes and in several threads of
// one: two creations of one name at the same moment, and a stress that mixes every operation of
// the library on accounts of each thread's own and on accounts that all threads share. The
// account lock must make the calls behave as if one ran after the other: no call fails that
// would not fail alone, no change is lost, and the account files stay consistent.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::IsEmpty;

namespace {

using sandbox::kHistory;
using sandbox::kPriv;
constexpr int kRaceRounds = 200;
constexpr int kSeconds = 300;

std::string md5(const std::string& password) {
  char out[128] = {};
  if (passwd_encrypt_password_md5(password.c_str(), nullptr, out, sizeof out) != 0) return "";
  return out;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string piece; std::getline(in, piece, separator);) out.push_back(piece);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& i : list) {
    if (i == item) return true;
  }
  return false;
}

std::vector<std::string> members(const std::string& group) {
  const std::string line = sandbox::line_of("/etc/group", group);
  return split(line.substr(line.rfind(':') + 1), ',');
}

// What an operator account made with a home, "admin", `groups`, a history entry and a
// privilege line must have; "" when it has all of it. Plain text rather than assertions, so
// that a child process can report it too.
std::string account_problems(const std::string& name, const std::string& hash,
                             const std::vector<std::string>& groups, const std::string& priv) {
  std::string problems;
  const auto fields = split(sandbox::line_of("/etc/passwd", name), ':');
  if (fields.size() != 7) return "no passwd line for " + name + "\n";
  const std::string home = "/mnt/config/home/" + name;
  if (fields[3] != "65534" || fields[5] != home || fields[6] != "/usr/bin/clish") {
    problems += "passwd line of " + name + " is not an operator's\n";
  }
  if (sandbox::shadow_field(name) != hash)
    problems += "shadow field of " + name + " is not its hash\n";
  struct stat st {};
  if (lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      std::to_string(st.st_uid) != fields[2] || !sandbox::exists(home + "/.profile")) {
    problems += "home of " + name + " is missing or not its own\n";
  }
  for (const std::string& group : groups) {
    if (!has(members(group), name)) problems += name + " is not in " + group + "\n";
  }
  if (sandbox::line_of(kHistory, name).find(hash) == std::string::npos) {
    problems += "no history entry of " + name + "\n";
  }
  if (!has(split(sandbox::exists(kPriv) ? sandbox::read_file(kPriv) : "", '\n'), priv)) {
    problems += "no privilege line " + priv + "\n";
  }
  return problems;
}

// Waits for every child; kills them all when they take too long (a lock never freed).
// Returns the sum of their exit statuses; a child killed by a signal counts 1000.
int wait_all(const std::vector<pid_t>& pids) {
  timespec begin{};
  (void)clock_gettime(CLOCK_MONOTONIC, &begin);
  int sum = 0;
  size_t finished = 0;
  while (finished < pids.size()) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      ++finished;
      sum += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
      continue;
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - begin.tv_sec > kSeconds) {
      for (const pid_t pid : pids) (void)kill(pid, SIGKILL);
      for (size_t i = finished; i < pids.size(); ++i) (void)waitpid(-1, nullptr, 0);
      return sum + 1000;
    }
    const timespec pause{0, 1000000};
    (void)nanosleep(&pause, nullptr);
  }
  return sum;
}

// Forks `count` children that start together once the parent lets them go, each running
// `body(i)` and exiting with its result.
template <class Body>
std::vector<pid_t> start_together(int count, Body body) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      (void)close(gate[1]);
      char go;
      (void)!read(gate[0], &go, 1);  // returns when the parent closes its end
      _exit(body(i));
    }
    if (pid > 0) pids.push_back(pid);
  }
  (void)close(gate[0]);
  (void)close(gate[1]);
  return pids;
}

struct AccountRaceTest : SandboxTest {
  const char* const staff[1] = {"staff"};
  std::string hash;
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    hash = md5("carol-pw");
    ASSERT_FALSE(hash.empty());
  }
  int create_carol() {
    return passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 3, 1, 5, staff, 1);
  }
  // One round's outcome, checked: the two results and, when one succeeded, the whole account.
  void tally(int round, int first, int second, int& both, int& one) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_TRUE(first == 0 || second == 0) << first << " " << second;
    if (first == 0 && second == 0) ++both;
    if ((first == 0) != (second == 0)) ++one;
    EXPECT_EQ(account_problems("carol", hash, {"admin", "staff"}, "carol:5"), "");
    EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  }
};

// Both creations run in full, one after the other: the first adds carol, the second finds her
// and updates her, as a creation over an existing account does.
TEST_F(AccountRaceTest, TwoProcessesCreatingOneNameLeaveItWhole) {
  int both = 0;
  int one = 0;
  for (int round = 0; round < kRaceRounds; ++round) {
    sandbox::reset();
    rec::reset();
    const auto pids = start_together(2, [&](int) { return create_carol() == 0 ? 0 : 1; });
    ASSERT_EQ(pids.size(), 2u);
    int status[2] = {};
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(waitpid(pids[i], &status[i], 0), pids[i]);
      ASSERT_TRUE(WIFEXITED(status[i]));
    }
    tally(round, WEXITSTATUS(status[0]) == 0 ? 0 : -1, WEXITSTATUS(status[1]) == 0 ? 0 : -1, both,
          one);
    if (HasFailure()) break;
  }
  std::printf("[ race ] %d rounds of two processes: both 0 in %d, one 0 in %d\n", kRaceRounds, both,
              one);
}

TEST_F(AccountRaceTest, TwoThreadsCreatingOneNameLeaveItWhole) {
  int both = 0;
  int one = 0;
  for (int round = 0; round < kRaceRounds; ++round) {
    sandbox::reset();
    rec::reset();
    int result[2] = {-2, -2};
    std::latch start(2);
    // The records add no ordering of their own between the two threads.
    rec::begin_unshared();
    std::thread a([&] {
      start.arrive_and_wait();
      result[0] = create_carol();
    });
    std::thread b([&] {
      start.arrive_and_wait();
      result[1] = create_carol();
    });
    a.join();
    b.join();
    rec::end_unshared();
    tally(round, result[0], result[1], both, one);
    // A creation over the existing account reports nothing but its success.
    for (const auto& event : rec::event_texts()) {
      EXPECT_EQ(event, "%USER-I-ADD: User carol has been created");
    }
    if (HasFailure()) break;
  }
  std::printf("[ race ] %d rounds of two threads: both 0 in %d, one 0 in %d\n", kRaceRounds, both,
              one);
}

// ---- The stress -------------------------------------------------------------------------------

constexpr int kProcesses = 4;
constexpr int kThreads = 8;
constexpr int kRounds = 3;
constexpr int kDepth = 3;

std::string own_name(int p, int t) { return "s" + std::to_string(p) + "t" + std::to_string(t); }
std::string own_password(int p, int t, int round, int step) {
  return own_name(p, t) + "-" + std::to_string(round) + "-" + std::to_string(step);
}

// One thread's life: `kRounds` rounds of creating its own account, using every operation on
// it and on the shared ones, and deleting it again (but in the last round). Every result is
// known in advance; the number of results that were not as expected is returned, and each is
// described on stderr.
int stress_thread(int p, int t, const std::vector<std::string>& hashes) {
  const std::string name = own_name(p, t);
  const char* const groups[1] = {"staff"};
  int wrong = 0;
  const auto expect = [&](const char* what, long got, long want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: %s gave %ld, expected %ld\n", name.c_str(), what, got, want);
    ++wrong;
  };
  for (int round = 0; round < kRounds; ++round) {
    const std::string& first = hashes[static_cast<size_t>(round * 2)];
    const std::string& second = hashes[static_cast<size_t>(round * 2 + 1)];
    expect("creation",
           passwd_add_user_with_groups(name.c_str(), first.c_str(), nullptr, kDepth, 1, 1 + t,
                                       groups, 1),
           0);
    expect("verification",
           passwd_validate_password(name.c_str(), own_password(p, t, round, 0).c_str()), 1);
    struct passwd* user = passwd_user_lookup(name.c_str());
    expect("lookup", user != nullptr && std::strcmp(user->pw_shell, "/usr/bin/clish") == 0, 1);
    if (user != nullptr) passwd_user_free(user);
    expect("password change", passwd_set_user_password(name.c_str(), second.c_str(), kDepth), 0);
    expect("repeat check", passwd_check_old_pass(name.c_str(), second.c_str(), 1), -1);
    expect("lock", passwd_user_lock(name.c_str()), 0);
    expect("unlock", passwd_user_unlock(name.c_str()), 0);
    expect("verification after unlock",
           passwd_validate_password(name.c_str(), own_password(p, t, round, 1).c_str()), 1);
    expect("aging", passwd_set_last_change_lifetime_password(name.c_str(), 19000 + round, 90), 0);
    expect("membership", passwd_add_user_to_group(name.c_str(), "ops"), 0);
    expect("privilege level", passwd_change_user_priv_lvl(name.c_str(), 7), 0);
    // Deep enough to keep bob's list whole: a rewrite of the whole file that changes nothing.
    expect("trim", passwd_clear_old_pass(1000), 0);
    // The shared accounts: every thread sets alice's own hash again, reads and ages her.
    expect("shared password", passwd_set_user_password("alice", sandbox::kAliceHash, 0), 0);
    expect("shared verification", passwd_validate_password("alice", sandbox::kAlicePassword), 1);
    expect("shared aging", passwd_set_lifetime_password("alice", 60 + t), 0);
    expect("shared membership", passwd_add_user_to_group("alice", "ops"), 0);
    expect("shared history",
           passwd_save_old_pass("bob", hashes[static_cast<size_t>(round * 2)].c_str(), 1000), 0);
    std::vector<passwd_shadow_record> records(64);
    int count = static_cast<int>(records.size());
    expect("listing", passwd_get_users(records.data(), &count), 0);
    bool listed = false;
    for (int i = 0; i < count; ++i) listed = listed || name == records[static_cast<size_t>(i)].name;
    expect("listed", listed, 1);
    if (round + 1 < kRounds) {
      expect("deletion", passwd_delete_user(name.c_str()), 0);
      expect("lookup after deletion", passwd_user_lookup(name.c_str()) == nullptr, 1);
    }
  }
  return wrong;
}

// A process of the stress: `kThreads` threads at once. Its exit status is the number of
// unexpected results, then the number of error events the process saw.
int stress_process(int p) {
  std::vector<std::vector<std::string>> hashes(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < kRounds; ++round) {
      for (int step = 0; step < 2; ++step)
        hashes[t].push_back(md5(own_password(p, t, round, step)));
    }
  }
  std::atomic<int> wrong{0};
  std::latch start(kThreads);
  rec::begin_unshared();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      wrong += stress_thread(p, t, hashes[static_cast<size_t>(t)]);
    });
  }
  for (auto& thread : threads) thread.join();
  rec::end_unshared();
  for (const auto& event : rec::event_texts()) {
    if (event.rfind("%USER-E-", 0) == 0) {
      std::fprintf(stderr, "process %d: %s\n", p, event.c_str());
      ++wrong;
    }
  }
  for (const auto& line : rec::syslog_texts()) {
    std::fprintf(stderr, "process %d: %s\n", p, line.c_str());
    ++wrong;
  }
  return wrong > 100 ? 100 : wrong.load();
}

TEST_F(AccountRaceTest, EveryOperationFromThreadsOfSeveralProcessesAtOnce) {
  sandbox::write_file("/etc/group", sandbox::read_file("/etc/group") + "ops:x:60:\n");
  sandbox::write_file("/etc/gshadow", sandbox::read_file("/etc/gshadow") + "ops:!::\n", 0640);
  const auto pids = start_together(kProcesses, stress_process);
  ASSERT_EQ(pids.size(), static_cast<size_t>(kProcesses));
  EXPECT_EQ(wait_all(pids), 0) << "unexpected results or events (see stderr)";

  // Every thread's account is whole, with the changes of its last round; none is lost.
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      const std::string name = own_name(p, t);
      const auto fields = split(sandbox::line_of("/etc/shadow", name), ':');
      ASSERT_GE(fields.size(), 5u) << name;
      EXPECT_EQ(fields[2], std::to_string(19000 + kRounds - 1)) << name;
      EXPECT_EQ(fields[4], "90") << name;
      const std::string last = fields[1];
      EXPECT_EQ(account_problems(name, last, {"admin", "staff", "ops"}, name + ":7"), "");
      // Its history: the newest kDepth of the hashes it was given, oldest first.
      const auto history = split(sandbox::line_of(kHistory, name), ':');
      ASSERT_EQ(history.size(), 3u) << name;
      EXPECT_EQ(history[1], std::to_string(kDepth)) << name;
      EXPECT_EQ(split(history[2], ',').back(), last) << name;
    }
  }
  EXPECT_EQ(sandbox::shadow_field("alice"), sandbox::kAliceHash);
  EXPECT_TRUE(has(members("ops"), "alice"));
  EXPECT_TRUE(has(members("staff"), "alice"));
  // bob's history got every hash that every thread recorded for him, none twice.
  const auto bob = split(sandbox::line_of(kHistory, "bob"), ':');
  ASSERT_EQ(bob.size(), 3u);
  EXPECT_EQ(split(bob[2], ',').size(), static_cast<size_t>(kProcesses * kThreads * kRounds));
  // Only the survivors' privilege lines, each once.
  const auto priv = split(sandbox::read_file(kPriv), '\n');
  EXPECT_EQ(priv.size(), static_cast<size_t>(kProcesses * kThreads));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  // 18 calls a round, and a deletion and a lookup in every round but the last.
  const int calls = kProcesses * kThreads * (kRounds * 18 + (kRounds - 1) * 2);
  std::printf("[ stress ] %d processes x %d threads x %d rounds: %d calls, %zu accounts whole\n",
              kProcesses, kThreads, kRounds, calls, priv.size());
}

}  // namespace
