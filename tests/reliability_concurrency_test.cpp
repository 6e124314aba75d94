// SPDX-License-Identifier: LGPL-2.1-or-later
// Many processes at once on the library's own files: 16 processes run 50 operations each, mixing
// history recordings, trimmings and checks with privilege-level appends and rewrites. Each
// process works on accounts of its own, so the final content of both files follows from the
// plans alone: afterwards no entry is lost, none is duplicated, and every line parses.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "privilege/priv_level.hpp"
#include "fixture.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"
#include "sandbox/lines.hpp"

using ::testing::IsEmpty;

namespace {

constexpr int kProcesses = 16;
constexpr int kOperations = 50;
// Deep enough that neither recording nor trimming ever drops a hash: every recorded hash must
// be found again at the end.
constexpr int kDepth = 1000;
constexpr int kSeconds = 120;

using sandbox::kHistory;
using sandbox::kPriv;

enum class Kind { Record, Trim, Check, Append, Rewrite };

struct Operation {
  Kind kind;
  int value;  // the hash number (Record, Check), the level (Append, Rewrite)
  int expected;
};

std::string history_user(int p) { return "hist" + std::to_string(p); }
std::string priv_user(int p) { return "op" + std::to_string(p); }
std::string hash_of(int p, int n) {
  return "$6$p" + std::to_string(p) + "$hash" + std::to_string(n);
}

// The same plan in the parent and in the child: a fixed pseudo-random mix per process.
std::vector<Operation> plan(int p) {
  uint32_t state = 2654435761u * static_cast<uint32_t>(p + 1);
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  std::vector<Operation> ops;
  int recorded = 0;
  for (int i = 0; i < kOperations; ++i) {
    const uint32_t roll = next() % 100;
    if (roll < 30) {
      ops.push_back({Kind::Record, recorded++, 0});
    } else if (roll < 45) {
      ops.push_back({Kind::Trim, kDepth, 0});
    } else if (roll < 60) {
      // One recorded before (found: -1) or one never recorded (not found: 0).
      if (recorded > 0 && next() % 2 == 0) {
        ops.push_back({Kind::Check, static_cast<int>(next() % recorded), -1});
      } else {
        ops.push_back({Kind::Check, 1000 + i, 0});
      }
    } else if (roll < 80) {
      ops.push_back({Kind::Append, 1 + static_cast<int>(next() % 15), 0});
    } else {
      // Now and then a removal of every line of the account.
      const int level = next() % 5 == 0 ? -1 : static_cast<int>(next() % 16);
      ops.push_back({Kind::Rewrite, level, 0});
    }
  }
  return ops;
}

int run(int p, const Operation& op) {
  const std::string hu = history_user(p);
  const std::string pu = priv_user(p);
  switch (op.kind) {
    case Kind::Record:
      return passwd_save_old_pass(hu.c_str(), hash_of(p, op.value).c_str(), kDepth);
    case Kind::Trim:
      return passwd_clear_old_pass(op.value);
    case Kind::Check:
      return passwd_check_old_pass(hu.c_str(), hash_of(p, op.value).c_str(), 1);
    case Kind::Append:
      return libpasswd::passwd_add_user_priv_lvl(pu.c_str(), op.value);
    case Kind::Rewrite:
      return passwd_change_user_priv_lvl(pu.c_str(), op.value);
  }
  return -100;
}

// The child's whole life: wait for the start, run the plan, exit with the number of results
// that were not as planned.
[[noreturn]] void child(int p, int start_fd) {
  char go;
  (void)!read(start_fd, &go, 1);  // returns when the parent closes its end
  int wrong = 0;
  const std::vector<Operation> ops = plan(p);
  for (size_t i = 0; i < ops.size(); ++i) {
    const int got = run(p, ops[i]);
    if (got != ops[i].expected) {
      std::fprintf(stderr, "process %d, operation %zu: %d, expected %d\n", p, i, got,
                   ops[i].expected);
      ++wrong;
    }
  }
  _exit(wrong > 100 ? 100 : wrong);
}

struct ConcurrencyTest : SandboxTest {};

TEST_F(ConcurrencyTest, SixteenProcessesLoseNoEntryDuplicateNoneAndLeaveOnlyLinesThatParse) {
  // Lines of an account no process touches: they must come through every rewrite.
  sandbox::write_file(kHistory, "root:1:$6$root$RootHash\n", 0600);
  sandbox::write_file(kPriv, "admin:15\n", 0644);

  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)close(start[1]);
      child(p, start[0]);
    }
    pids.push_back(pid);
  }
  (void)close(start[0]);
  (void)close(start[1]);  // all start together

  timespec begin{};
  (void)clock_gettime(CLOCK_MONOTONIC, &begin);
  int finished = 0;
  int wrong = 0;
  while (finished < kProcesses) {
    int status = 0;
    const pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      ++finished;
      EXPECT_TRUE(WIFEXITED(status)) << "a process died of signal " << WTERMSIG(status);
      if (WIFEXITED(status)) wrong += WEXITSTATUS(status);
      continue;
    }
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - begin.tv_sec > kSeconds) {
      for (const pid_t pid : pids) (void)kill(pid, SIGKILL);
      FAIL() << "the processes had not finished after " << kSeconds << " s: a lock never freed?";
    }
    const timespec pause{0, 2000000};
    (void)nanosleep(&pause, nullptr);
  }
  EXPECT_EQ(wrong, 0) << "operations whose result was not as planned (see stderr)";

  // What the plans say the files hold now.
  std::map<std::string, std::vector<std::string>> hashes;  // history user -> hashes in order
  std::map<std::string, std::vector<int>> levels;          // privilege user -> levels in order
  std::map<Kind, int> kinds;
  hashes["root"] = {"$6$root$RootHash"};
  levels["admin"] = {15};
  for (int p = 0; p < kProcesses; ++p) {
    for (const Operation& op : plan(p)) {
      ++kinds[op.kind];
      std::vector<int>& mine = levels[priv_user(p)];
      if (op.kind == Kind::Record) hashes[history_user(p)].push_back(hash_of(p, op.value));
      if (op.kind == Kind::Append) mine.push_back(op.value);
      if (op.kind == Kind::Rewrite && op.value < 0) mine.clear();
      if (op.kind == Kind::Rewrite && op.value >= 0) {
        for (int& level : mine) level = op.value;
      }
    }
  }

  // History: one line per user that recorded, "user:count:hashes" with the count of its list.
  const std::regex history_line(R"(([a-z0-9]+):([0-9]+):([^:,]+(,[^:,]+)*))");
  std::map<std::string, std::vector<std::string>> found_hashes;
  size_t hash_total = 0;
  for (const std::string& line : support::sandbox::split_lines(sandbox::read_file(kHistory))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, history_line)) << "does not parse: " << line;
    const std::string user = m[1];
    ASSERT_EQ(found_hashes.count(user), 0u) << "a second line for " << user;
    std::vector<std::string> list;
    std::istringstream in(m[3].str());
    for (std::string h; std::getline(in, h, ',');) list.push_back(h);
    EXPECT_EQ(std::stoul(m[2]), list.size()) << line;
    hash_total += list.size();
    found_hashes[user] = list;
  }
  std::erase_if(hashes, [](const auto& entry) { return entry.second.empty(); });
  EXPECT_EQ(found_hashes, hashes);

  // Privilege levels: every line "name:level", each account's lines in the order made.
  const std::regex priv_line(R"(([a-z0-9]+):(-?[0-9]+))");
  std::map<std::string, std::vector<int>> found_levels;
  size_t priv_total = 0;
  for (const std::string& line :
       support::sandbox::split_lines(sandbox::exists(kPriv) ? sandbox::read_file(kPriv) : "")) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, priv_line)) << "does not parse: " << line;
    found_levels[m[1]].push_back(std::stoi(m[2]));
    ++priv_total;
  }
  std::erase_if(levels, [](const auto& entry) { return entry.second.empty(); });
  EXPECT_EQ(found_levels, levels);

  EXPECT_FALSE(sandbox::exists(sandbox::kPrivTemp));
  if (DIR* dir = opendir(sandbox::kHistoryFolder)) {
    while (const dirent* e = readdir(dir)) {
      EXPECT_NE(std::string(e->d_name).rfind("opasswd.tmp", 0), 0u) << e->d_name << " left behind";
    }
    closedir(dir);
  }
  std::printf(
      "[ concurrency ] %d processes x %d operations: %d records, %d trims, %d checks, %d appends, "
      "%d rewrites; history %zu lines, %zu hashes; privilege file %zu lines\n",
      kProcesses, kOperations, kinds[Kind::Record], kinds[Kind::Trim], kinds[Kind::Check],
      kinds[Kind::Append], kinds[Kind::Rewrite], found_hashes.size(), hash_total, priv_total);
}

}  // namespace
