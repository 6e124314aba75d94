// SPDX-License-Identifier: LGPL-2.1-or-later
// Other writers of the account files beside the library: shadow-utils' chpasswd, usermod,
// userdel and useradd, and a password change through pam_unix, each run in a child process
// while this process calls the library on the same accounts and groups at the same moment.
// Every round starts from a fresh sandbox. Afterwards what holds beside any writer must hold:
// shadow-utils' checks clean (no line lost, doubled or half), a change the other program made
// to an account or group the library did not touch still there, no creation failing for an id
// the other took meanwhile and no two accounts of one id. A change of the other program's to
// the line the library wrote at the same moment may be undone: libuser writes the second file of
// a call from what it read before it gave the lock back after the first. Those rounds are counted
// and printed, not failed.
#include <crypt.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "real_function.hpp"
#include "recorder.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"

namespace {

constexpr int kRounds = 30;
constexpr char kPamService[] = "libpasswd-chauthtok";

// What the library sets as a password: a fixed SHA-512-crypt hash, so that no round spends
// time hashing.
const std::string& library_hash() {
  static const std::string h = crypt("library-pw", "$6$besidesaltbeside$");
  return h;
}

std::string field(const std::string& line, int index) {
  std::istringstream in(line);
  std::string piece;
  for (int i = 0; i <= index; ++i) {
    if (!std::getline(in, piece, ':')) return "";
  }
  return piece;
}

bool verifies(const std::string& user, const std::string& password) {
  const std::string stored = sandbox::shadow_field(user);
  if (stored.empty()) return false;
  crypt_data data{};
  const char* computed = crypt_r(password.c_str(), stored.c_str(), &data);
  return computed != nullptr && stored == computed;
}

// Whether the member list of `group` lists `user`: the fourth field of /etc/group, the fourth
// of /etc/gshadow (its third holds the administrators).
bool lists(const char* path, const std::string& group, const std::string& user) {
  std::istringstream in(field(sandbox::line_of(path, group), 3));
  for (std::string member; std::getline(in, member, ',');) {
    if (member == user) return true;
  }
  return false;
}

void append(const std::string& path, const std::string& lines, mode_t mode) {
  sandbox::write_file(path, sandbox::read_file(path) + lines, mode);
}

// Replaces the line of `path` that has the first field of `line`.
void replace_line(const std::string& path, const std::string& line, mode_t mode) {
  const std::string text = sandbox::read_file(path);
  const std::string old = sandbox::line_of(path, field(line, 0));
  const size_t at = text.find(old + "\n");
  ASSERT_NE(at, std::string::npos) << path << " has no line " << field(line, 0);
  sandbox::write_file(path, text.substr(0, at) + line + text.substr(at + old.size()), mode);
}

// Groups g1 .. g<count> (gid 2001 ..), with `members` in both files.
void add_groups(int count, const std::string& members) {
  std::string group;
  std::string gshadow;
  for (int i = 1; i <= count; ++i) {
    group += "g" + std::to_string(i) + ":x:" + std::to_string(2000 + i) + ":" + members + "\n";
    gshadow += "g" + std::to_string(i) + ":!::" + members + "\n";
  }
  append("/etc/group", group, 0644);
  append("/etc/gshadow", gshadow, 0640);
}

// Runs `argv` with `input` on its standard input and its output thrown away; true when it
// exits with 0.
// The input (a line or two) is in the pipe before the program starts, so that a program that
// ends without reading it cannot stop this process with SIGPIPE.
bool run(const std::vector<std::string>& argv, const std::string& input = "") {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  const bool written = input.size() < PIPE_BUF && write(in[1], input.data(), input.size()) ==
                                                      static_cast<ssize_t>(input.size());
  (void)close(in[1]);
  const pid_t pid = written ? fork() : -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (dup2(in[0], 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  (void)close(in[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr int kNoChild = 100;

// One round of both writers at once.
struct Beside {
  // Runs of the other program that did not exit with 0; kNoChild when the child could not be
  // started or did not exit.
  int tool_failures = kNoChild;
  int library_failures = 0;
  int cycles = 0;              // of the library's calls, each a row's whole sequence
  std::vector<int> succeeded;  // the cycles whose calls all returned 0
};

// Bounds the library's cycles in a round where the other program never ends.
constexpr int kMaxCycles = 2000;

// Starts `tool` in a child process and, at the same moment (the child waits for a byte that is
// written once it exists), cycles of the library's calls in this one, again and again until the
// child has ended: the library writes the whole time the other program does, and its last cycle
// ends after the other program's last change. `tool` returns how many of its runs failed,
// `cycle(n)` how many of its calls did.
Beside beside(const std::function<int()>& tool, const std::function<int(int cycle)>& cycle) {
  Beside out;
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    char go;
    (void)read(gate[0], &go, 1);
    const int failed = tool();
    _exit(failed < kNoChild ? failed : kNoChild - 1);
  }
  (void)close(gate[0]);
  if (pid < 0) {
    (void)close(gate[1]);
    return out;
  }
  (void)write(gate[1], "g", 1);
  (void)close(gate[1]);
  int status = 0;
  pid_t ended = 0;
  while (ended == 0 && out.cycles < kMaxCycles) {
    const int failed = cycle(out.cycles);
    if (failed == 0) out.succeeded.push_back(out.cycles);
    out.library_failures += failed;
    ++out.cycles;
    ended = waitpid(pid, &status, WNOHANG);
  }
  if (ended == 0) ended = waitpid(pid, &status, 0);
  if (ended == pid && WIFEXITED(status)) out.tool_failures = WEXITSTATUS(status);
  return out;
}

int failures(std::initializer_list<int> results) {
  int n = 0;
  for (const int r : results) n += r != 0;
  return n;
}

// Days since 1970-01-01, as the shadow file counts them.
int today() { return static_cast<int>(time(nullptr) / (24 * 60 * 60)); }

std::string chpasswd_password(int round, int i) {
  return "chpasswd-" + std::to_string(round) + "-" + std::to_string(i);
}

std::string pam_password(int round, int i) {
  return "pam-unix-" + std::to_string(round) + "-" + std::to_string(i);
}

// Aging of `user` set `count` times, alternating between the lifetime alone and both fields
// (with today as the last change, which a password change by another program sets as well);
// the last lifetime is 40 + count - 1.
int set_aging(const char* user, int count) {
  int failed = 0;
  for (int i = 0; i < count; ++i) {
    const int result = i % 2 == 0 ? passwd_set_lifetime_password(user, 40 + i)
                                  : passwd_set_last_change_lifetime_password(user, today(), 40 + i);
    failed += result != 0;
  }
  return failed;
}

// The lifetime that the library's last cycle set, when that cycle succeeded.
std::string lifetime_kept(const Beside& b, const std::string& user, int lifetime) {
  if (b.succeeded.empty() || b.succeeded.back() != b.cycles - 1) return "";
  const std::string max = sandbox::shadow_field(user, 4);
  if (max == std::to_string(lifetime)) return "";
  return "the lifetime of " + user + " is '" + max + "', not the library's " +
         std::to_string(lifetime) + "\n";
}

// A member name of the library's for each cycle (no account needs it).
std::string member(int cycle) { return "m" + std::to_string(cycle); }

// shadow-utils' checks, but for what grpck says of the library's members, which are no accounts
// ("group g1: no user m0" and its question).
std::string consistency_but_members() {
  std::istringstream report(sandbox::consistency_problems());
  std::string out;
  for (std::string line; std::getline(report, line);) {
    const bool about_member =
        line.find(": no user m") != std::string::npos || line.rfind("delete member 'm", 0) == 0;
    const bool header = line.rfind("grpck -r", 0) == 0 || line == "grpck: no changes";
    if (!about_member && !header) out += line + "\n";
  }
  return out;
}

struct Row {
  const char* name;
  // Lays down what the round needs on top of the fresh sandbox.
  std::function<void()> lay_down;
  // The other program's runs, in the child: how many failed.
  std::function<int(int round)> tool;
  // One cycle of the library's calls, here: how many failed.
  std::function<int(int cycle)> library;
  // What must hold whatever the two did at the same moment and is not; "" when it all holds.
  std::function<std::string(int round, const Beside& b)> broken;
  // What of either side's changes to the same lines is not there afterwards; "" when all is.
  // The library's changes are those of the cycles `b.succeeded`; the other program's runs all
  // succeeded.
  std::function<std::string(int round, const Beside& b)> undone;
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// The password another program set for bob, an account the library does not touch in the row.
std::string bobs_password(int round) { return "other-" + std::to_string(round); }
std::string bob_kept(int round) {
  return verifies("bob", bobs_password(round)) ? "" : "the other program's password of bob does not verify\n";
}

// ---- The rows ---------------------------------------------------------------------------------

// chpasswd changes alice's password three times, and bob's once, while the library sets alice's
// aging six times a cycle.
const Row kChpasswdVsAging{
    "chpasswd vs aging",
    [] {},
    [](int round) {
      int failed = 0;
      for (int i = 0; i < 3; ++i) {
        failed += !run({"chpasswd"}, "alice:" + chpasswd_password(round, i) + "\n");
        if (i == 1) failed += !run({"chpasswd"}, "bob:" + bobs_password(round) + "\n");
      }
      return failed;
    },
    [](int) { return set_aging("alice", 6); },
    [](int round, const Beside&) { return bob_kept(round) + sandbox::consistency_problems(); },
    [](int round, const Beside& b) {
      std::string problems;
      if (!verifies("alice", chpasswd_password(round, 2))) {
        problems += "chpasswd's last password of alice does not verify\n";
      }
      return problems + lifetime_kept(b, "alice", 45);
    },
};

// usermod adds bob to three groups, and gives alice a comment, while the library adds a member
// of its own to the same three groups each cycle and changes, locks and unlocks bob's password.
std::string alices_comment(int round) { return "comment " + std::to_string(round); }

const Row kUsermodVsGroupsAndPassword{
    "usermod -aG vs add-to-group, password, lock",
    [] { add_groups(3, ""); },
    [](int round) {
      int failed = 0;
      for (int i = 1; i <= 3; ++i) {
        failed += !run({"usermod", "-aG", "g" + std::to_string(i), "bob"});
        if (i == 2) failed += !run({"usermod", "-c", alices_comment(round), "alice"});
      }
      return failed;
    },
    [](int cycle) {
      const std::string m = member(cycle);
      const char* hash = library_hash().c_str();
      return failures({passwd_add_user_to_group(m.c_str(), "g1"),
                       passwd_set_user_password("bob", hash, 3),
                       passwd_add_user_to_group(m.c_str(), "g2"), passwd_user_lock("bob"),
                       passwd_add_user_to_group(m.c_str(), "g3"), passwd_user_unlock("bob")});
    },
    [](int round, const Beside&) {
      std::string problems;
      if (field(sandbox::line_of("/etc/passwd", "alice"), 4) != alices_comment(round)) {
        problems += "alice's comment is not usermod's\n";
      }
      return problems + consistency_but_members();
    },
    [](int, const Beside& b) {
      std::string problems;
      for (int i = 1; i <= 3; ++i) {
        const std::string group = "g" + std::to_string(i);
        for (const char* path : {"/etc/group", "/etc/gshadow"}) {
          if (!lists(path, group, "bob")) {
            problems += std::string(path) + ": " + group + " lacks bob\n";
          }
          for (const int c : b.succeeded) {
            if (!lists(path, group, member(c))) {
              problems += std::string(path) + ": " + group + " lacks " + member(c) + "\n";
            }
          }
        }
      }
      if (sandbox::shadow_field("bob") != library_hash()) {
        problems += "bob's password is not the library's\n";
      }
      return problems;
    },
};

constexpr const char* kGoneGroups[] = {"staff", "g1", "g2", "g3", "g4", "g5"};

// userdel removes gone, a member of staff and of g1 .. g5, while the library adds a member of
// its own to each of them each cycle.
const Row kUserdelVsAddToGroup{
    "userdel vs add-to-group",
    [] {
      append("/etc/passwd", "gone:x:1500:65534::/nonexistent:/bin/sh\n", 0644);
      append("/etc/shadow", std::string("gone:") + sandbox::kBobHash + ":19000:0:99999:7:::\n",
             0640);
      add_groups(5, "gone");
      replace_line("/etc/group", "staff:x:50:alice,gone", 0644);
      replace_line("/etc/gshadow", "staff:!::alice,gone", 0640);
    },
    [](int) {
      return run({"userdel", "gone"}) ? 0 : 1;
    },
    [](int cycle) {
      int failed = 0;
      for (const char* group : kGoneGroups) {
        failed += passwd_add_user_to_group(member(cycle).c_str(), group) != 0;
      }
      return failed;
    },
    [](int, const Beside&) {
      std::string problems;
      for (const char* path : {"/etc/passwd", "/etc/shadow"}) {
        if (!sandbox::line_of(path, "gone").empty()) {
          problems += std::string(path) + " still has gone\n";
        }
      }
      return problems + consistency_but_members();
    },
    [](int, const Beside& b) {
      std::string problems;
      for (const char* group : kGoneGroups) {
        for (const char* path : {"/etc/group", "/etc/gshadow"}) {
          if (lists(path, group, "gone")) {
            problems += std::string(path) + ": " + group + " lists gone again\n";
          }
          for (const int c : b.succeeded) {
            if (!lists(path, group, member(c))) {
              problems += std::string(path) + ": " + group + " lacks " + member(c) + "\n";
            }
          }
        }
      }
      return problems;
    },
};

std::string library_account(int cycle) { return "op" + std::to_string(cycle); }

// useradd creates three accounts while the library creates one a cycle: each takes the first
// free uid from 1000.
const Row kUseraddVsCreation{
    "useradd vs creation",
    [] {},
    [](int) {
      int failed = 0;
      for (int i = 1; i <= 3; ++i) {
        // -l: no lastlog or faillog entry, which are files of the machine outside the sandbox.
        failed += !run({"useradd", "-l", "-N", "-M", "-g", "nogroup", "-s", "/bin/sh",
                        "tool" + std::to_string(i)});
      }
      return failed;
    },
    [](int cycle) {
      const std::string name = library_account(cycle);
      return passwd_add_user(name.c_str(), library_hash().c_str(), nullptr, 3, 0, 0) != 0 ? 1 : 0;
    },
    // Every account whole, each of an id of its own.
    [](int, const Beside& b) {
      std::vector<std::string> names = {"tool1", "tool2", "tool3"};
      for (const int c : b.succeeded) names.push_back(library_account(c));
      std::string problems;
      std::set<std::string> uids;
      for (const std::string& name : names) {
        const std::string line = sandbox::line_of("/etc/passwd", name);
        if (line.empty()) problems += "no passwd line of " + name + "\n";
        if (sandbox::line_of("/etc/shadow", name).empty()) {
          problems += "no shadow line of " + name + "\n";
        }
        if (!line.empty() && !uids.insert(field(line, 2)).second) {
          problems += name + " shares uid " + field(line, 2) + "\n";
        }
      }
      for (const int c : b.succeeded) {
        const std::string name = library_account(c);
        if (sandbox::shadow_field(name) != library_hash()) {
          problems += name + "'s password is not the library's\n";
        }
        for (const char* path : {"/etc/group", "/etc/gshadow"}) {
          if (!lists(path, "admin", name)) {
            problems += std::string(path) + ": admin lacks " + name + "\n";
          }
        }
      }
      return problems + sandbox::consistency_problems();
    },
    [](int, const Beside&) { return std::string(); },
};

// pam_unix changes alice's password three times, and bob's once (pamtester as root: no old
// password asked), while the library sets alice's aging and locks and unlocks her each cycle.
const Row kPamVsAgingAndLock{
    "pam_unix chauthtok vs aging, lock",
    [] {
      sandbox::write_file(std::string("/etc/pam.d/") + kPamService,
                          "password required pam_unix.so sha512\n");
    },
    [](int round) {
      int failed = 0;
      for (int i = 0; i < 3; ++i) {
        const std::string password = pam_password(round, i);
        failed += !run({"pamtester", "-v", kPamService, "alice", "chauthtok"},
                       password + "\n" + password + "\n");
        if (i == 1) {
          failed += !run({"pamtester", "-v", kPamService, "bob", "chauthtok"},
                         bobs_password(round) + "\n" + bobs_password(round) + "\n");
        }
      }
      return failed;
    },
    [](int) {
      return set_aging("alice", 2) + failures({passwd_user_lock("alice")}) + set_aging("alice", 2) +
             failures({passwd_user_unlock("alice")}) + set_aging("alice", 2);
    },
    [](int round, const Beside&) { return bob_kept(round) + sandbox::consistency_problems(); },
    [](int round, const Beside& b) {
      std::string problems;
      if (!verifies("alice", pam_password(round, 2))) {
        problems += "pam_unix's last password of alice does not verify (field '" +
                    sandbox::shadow_field("alice") + "')\n";
      }
      return problems + lifetime_kept(b, "alice", 41);
    },
};

// ---- One interleaving, made to happen ---------------------------------------------------------

// The library reads /etc/group and then /etc/gshadow to see whether libuser's write of a group
// left the two member lists apart. A userdel that changes both files between those two readings
// makes them look apart when they are not, with /etc/group's list from before the userdel: read
// without the lock that userdel holds through its change, that older list would be written back
// into gshadow. The stand-in below starts userdel at the first opening of gshadow after the
// library's write of staff, and gives it a second to finish.
std::function<void()> g_before_gshadow_read;

// The C library's readers read from the file a stream opened, so the reading of gshadow begins
// at its opening (the library's streams are opened with fopen64, of 64-bit offsets).
extern "C" FILE* fopen64(const char* path, const char* mode) {
  static auto* const real = rec::real<decltype(fopen64)>("fopen64");
  if (g_before_gshadow_read && std::strcmp(path, "/etc/gshadow") == 0) {
    const auto& calls = rec::calls();
    if (std::find(calls.begin(), calls.end(), "lu_group_modify(staff)") != calls.end()) {
      const std::function<void()> action = std::move(g_before_gshadow_read);
      g_before_gshadow_read = nullptr;
      action();
    }
  }
  return real(path, mode);
}

class InterleavingTest : public SandboxTest {};

TEST_F(InterleavingTest, UserdelBetweenTheLibrarysReadingsOfTheTwoGroupFilesIsNotUndone) {
  append("/etc/passwd", "gone:x:1500:65534::/nonexistent:/bin/sh\n", 0644);
  append("/etc/shadow", std::string("gone:") + sandbox::kBobHash + ":19000:0:99999:7:::\n", 0640);
  replace_line("/etc/group", "staff:x:50:alice,gone", 0644);
  replace_line("/etc/gshadow", "staff:!::alice,gone", 0640);
  pid_t userdel = -1;
  g_before_gshadow_read = [&userdel] {
    userdel = fork();
    if (userdel == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(127);
      execlp("userdel", "userdel", "gone", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Long enough for userdel to end when nothing holds the lock; when the library does, it
    // waits for it and ends after the call.
    for (int i = 0; i < 100 && userdel > 0 && waitpid(userdel, nullptr, WNOHANG) == 0; ++i) {
      (void)usleep(10 * 1000);
    }
  };
  EXPECT_EQ(passwd_add_user_to_group("bob", "staff"), 0);
  g_before_gshadow_read = nullptr;
  ASSERT_GT(userdel, 0) << "the library read no gshadow after its write of staff";
  int status = 0;
  (void)waitpid(userdel, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "userdel failed";
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice,bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice,bob");
  EXPECT_EQ(sandbox::consistency_problems(), "");
}

class BesideWriterTest : public SandboxTest, public ::testing::WithParamInterface<Row> {};

TEST_P(BesideWriterTest, WhatHoldsBesideAnotherWriterHoldsAndTheRestIsCounted) {
  const Row& row = GetParam();
  ASSERT_FALSE(library_hash().empty());
  int undone = 0;
  std::string first_undone;
  int tool_failures = 0;
  int library_failures = 0;
  int cycles = 0;
  std::string first_problem;
  for (int round = 0; round < kRounds; ++round) {
    if (round > 0) {
      sandbox::reset();
      rec::reset();
    }
    row.lay_down();
    const Beside b = beside([&] { return row.tool(round); }, row.library);
    tool_failures += b.tool_failures;
    library_failures += b.library_failures;
    cycles += b.cycles;
    const std::string problems = row.broken(round, b);
    if (!problems.empty() && first_problem.empty()) {
      first_problem = "round " + std::to_string(round) + ":\n" + problems;
    }
    const std::string lost = row.undone(round, b);
    if (!lost.empty()) {
      ++undone;
      if (first_undone.empty()) first_undone = "round " + std::to_string(round) + ":\n" + lost;
    }
    // The library's reasons, once.
    if (b.library_failures != 0 && library_failures == b.library_failures) {
      for (const std::string& event : rec::event_texts()) {
        if (event.find("-E-") != std::string::npos) ADD_FAILURE() << event;
      }
    }
  }
  std::printf(
      "[ beside ] %s: a change to a line both wrote undone in %d of %d rounds (%d cycles of "
      "library calls; %d runs of the other program and %d library calls failed)%s%s\n",
      row.name, undone, kRounds, cycles, tool_failures, library_failures,
      first_undone.empty() ? "" : "; the first: ", first_undone.c_str());
  EXPECT_EQ(first_problem, "");
  EXPECT_EQ(tool_failures, 0);
  EXPECT_EQ(library_failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Rounds, BesideWriterTest,
                         ::testing::Values(kChpasswdVsAging, kUsermodVsGroupsAndPassword,
                                           kUserdelVsAddToGroup, kUseraddVsCreation,
                                           kPamVsAgingAndLock),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0' && *c != ' '; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
