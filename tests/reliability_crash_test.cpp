// SPDX-License-Identifier: LGPL-2.1-or-later
// Crash consistency of every rewrite and append of the history and privilege-level files.
// - Killed: SIGKILL before each file-changing call in turn. The file then holds its old or new
//   bytes, mode and owner, nothing made is writable by others, no lock is held, and a later
//   call works and leaves no temporary file.
// - Power cut: every state a cut may leave (support/power_cut.hpp) holds the old or the new
//   file, and only the new one once the call has returned.
// Both run under umask 0, so that no mode depends on the caller's.
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "privilege/priv_level.hpp"
#include "fixture.hpp"
#include "libpasswd.h"
#include "power_cut.hpp"
#include "reliability_trace.hpp"
#include "sandbox.hpp"

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::IsEmpty;

namespace {

using sandbox::kHistoryFolder;
using sandbox::kHistory;
using sandbox::kHistoryBackup;
using sandbox::kHistoryLock;
using sandbox::kPriv;
using sandbox::kPrivTemp;
using sandbox::kPrivLock;

// A call after a kill must come back well within this; a lock left held would block it.
constexpr int kLaterCallSeconds = 10;

using Content = std::optional<std::string>;  // nullopt: the file does not exist
using power_cut::FileState;
using power_cut::Seen;

// The files as the scenarios lay them down: the history readable by a group, to show that a
// rewrite keeps mode, owner and group; the privilege file private, to show that a rewrite makes
// it 0644 and an append leaves it alone.
constexpr mode_t kHistoryMode = 0640;
constexpr gid_t kHistoryGroup = 42;
constexpr mode_t kPrivMode = 0600;

Content content_of(const std::string& path) {
  if (!sandbox::exists(path)) return std::nullopt;
  return sandbox::read_file(path);
}

// Content, mode and owner of the file at `path`, as the power-cut model describes files.
Seen state_of(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  return FileState{sandbox::read_file(path), st.st_mode & 07777, st.st_uid, st.st_gid};
}

void put(const std::string& path, const Content& bytes, mode_t mode, gid_t group) {
  if (bytes) {
    sandbox::write_file(path, *bytes, mode);
    ASSERT_EQ(chown(path.c_str(), 0, group), 0);
  } else {
    (void)unlink(path.c_str());
  }
}

// Every file of the family in its folder: a regular file of root's that nobody else may write.
void expect_no_file_writable_by_others(const char* folder, const std::string& prefix) {
  if (DIR* dir = opendir(folder)) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) != 0) continue;
      struct stat st;
      ASSERT_EQ(lstat((std::string(folder) + "/" + name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_mode & 022, 0u) << name << " has mode " << std::oct << (st.st_mode & 07777);
      EXPECT_EQ(st.st_uid, 0u) << name;
    }
    closedir(dir);
  }
}

// Names in `folder` that start with `prefix`.
std::vector<std::string> names_starting(const char* folder, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* dir = opendir(folder)) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    closedir(dir);
  }
  return out;
}

std::vector<std::string> history_temporaries() {
  return names_starting(kHistoryFolder, "opasswd.tmp");
}
std::vector<std::string> priv_temporaries() { return names_starting("/etc", "users_priv_lvl.tmp"); }

// A hash-like text of 60 characters, distinct per user and position.
std::string fake_hash(int user, int n) {
  char head[32];
  std::snprintf(head, sizeof head, "$6$u%04dn%02d$", user, n);
  std::string hash = head;
  while (hash.size() < 60) hash += static_cast<char>('a' + (user * 7 + n * 3 + hash.size()) % 26);
  return hash;
}

// `users` entries of `hashes` hashes each: about 200 bytes a line at 3 hashes.
std::string history_of(int users, int hashes) {
  std::string out;
  for (int u = 0; u < users; ++u) {
    out += "user" + std::to_string(u) + ":" + std::to_string(hashes) + ":";
    for (int h = 0; h < hashes; ++h) out += (h > 0 ? "," : "") + fake_hash(u, h);
    out += "\n";
  }
  return out;
}

std::string priv_of(int users, int level) {
  std::string out;
  for (int u = 0; u < users; ++u)
    out += "operator" + std::to_string(u) + ":" + std::to_string(level) + "\n";
  return out;
}

// "openat(w) flock write x12 fsync ...": the calls in order, runs of one call counted.
std::string summary(const std::vector<std::string>& calls) {
  std::string out;
  for (size_t i = 0; i < calls.size();) {
    size_t run = 1;
    while (i + run < calls.size() && calls[i + run] == calls[i]) ++run;
    out += (out.empty() ? "" : " ") + calls[i] + (run > 1 ? " x" + std::to_string(run) : "");
    i += run;
  }
  return out;
}

enum class Family { History, Priv };

struct Scenario {
  const char* name;
  Family family;
  Content old_main;    // the file before the operation
  Content old_backup;  // history only: the backup before the operation
  std::function<int()> operation;
  int expected_result;
  friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

// The later call after a kill, and what it must make of the file it found.
constexpr char kLaterUser[] = "later";
constexpr char kLaterHash[] = "$1$later$LaterLaterLaterLater012";

int later_call(Family family) {
  return family == Family::History ? passwd_save_old_pass(kLaterUser, kLaterHash, 3)
                                   : libpasswd::passwd_add_user_priv_lvl(kLaterUser, 1);
}

Content after_later_call(Family family, const Content& found) {
  if (family == Family::Priv) {
    // The append puts a line feed after a last line that has none.
    const std::string before = found.value_or("");
    return before + (before.empty() || before.back() == '\n' ? "" : "\n") + kLaterUser + ":1\n";
  }
  return found.value_or("") + kLaterUser + ":1:" + kLaterHash + "\n";
}

std::vector<Scenario> scenarios() {
  const std::string big = history_of(300, 3);
  const std::string priv = priv_of(2000, 5);
  return {
      {"RecordIntoLargeFile", Family::History, big, std::string("older\n"),
       [] { return passwd_save_old_pass("user150", "$6$fresh$FreshFreshFresh", 3); }, 0},
      {"RecordNewUserAtTheEnd", Family::History, history_of(40, 2), std::nullopt,
       [] { return passwd_save_old_pass("newcomer", "$6$fresh$FreshFreshFresh", 5); }, 0},
      {"RecordCreatesTheFile", Family::History, std::nullopt, std::nullopt,
       [] { return passwd_save_old_pass("first", "$6$fresh$FreshFreshFresh", 5); }, 0},
      {"TrimLargeFile", Family::History, big, big, [] { return passwd_clear_old_pass(1); }, 0},
      {"TrimToNothing", Family::History, big, std::string("older\n"),
       [] { return passwd_clear_old_pass(0); }, 0},
      {"PrivRewriteLevel", Family::Priv, priv, std::nullopt,
       [] { return passwd_change_user_priv_lvl("operator1000", 7); }, 0},
      {"PrivRewriteRemovesLines", Family::Priv, priv + "operator7:2\n", std::nullopt,
       [] { return passwd_change_user_priv_lvl("operator7", -1); }, 0},
      {"PrivRewriteRemovesTheFile", Family::Priv, std::string("bob:5\nbob:7\n"), std::nullopt,
       [] { return passwd_change_user_priv_lvl("bob", -1); }, 0},
      {"PrivAppend", Family::Priv, priv, std::nullopt,
       [] { return libpasswd::passwd_add_user_priv_lvl("carol", 4); }, 0},
      {"PrivAppendAfterUnterminatedLine", Family::Priv, priv + "alice:1", std::nullopt,
       [] { return libpasswd::passwd_add_user_priv_lvl("carol", 4); }, 0},
      {"PrivAppendCreatesTheFile", Family::Priv, std::nullopt, std::nullopt,
       [] { return libpasswd::passwd_add_user_priv_lvl("carol", 4); }, 0},
  };
}

struct CrashTest : SandboxTest, ::testing::WithParamInterface<Scenario> {
  bool history() const { return GetParam().family == Family::History; }
  const char* main_path() const { return history() ? kHistory : kPriv; }
  const char* lock_path() const { return history() ? kHistoryLock : kPrivLock; }
  const char* folder() const { return history() ? kHistoryFolder : "/etc"; }
  const char* prefix() const { return history() ? "opasswd" : "users_priv_lvl"; }

  // The old state, with no temporary file of an earlier run about.
  void lay_down() {
    const Scenario& s = GetParam();
    if (s.family == Family::History) {
      for (const auto& name : history_temporaries()) {
        (void)unlink((std::string(kHistoryFolder) + "/" + name).c_str());
      }
      put(kHistory, s.old_main, kHistoryMode, kHistoryGroup);
      put(kHistoryBackup, s.old_backup, kHistoryMode, kHistoryGroup);
    } else {
      (void)unlink(kPrivTemp);
      put(kPriv, s.old_main, kPrivMode, 0);
    }
  }

  // The operation as the children run it: under umask 0.
  std::function<int()> work() const {
    return [op = GetParam().operation] {
      (void)umask(0);
      return op();
    };
  }

  std::vector<std::string> temporaries() const {
    return GetParam().family == Family::History ? history_temporaries() : priv_temporaries();
  }
};

TEST_P(CrashTest, EveryKillLeavesOldOrNewFileNoLockAndNothingALaterCallCannotMend) {
  const Scenario& s = GetParam();

  // The whole run: what the new file is, and how many changing calls lead there.
  lay_down();
  const Seen old_main = state_of(main_path());
  const reliability::Trace whole = reliability::run_traced(work(), reliability::kNoKill);
  if (!whole.traced) GTEST_SKIP() << "cannot trace a child here: " << whole.problem;
  ASSERT_TRUE(whole.exited) << whole.problem;
  ASSERT_EQ(whole.result, s.expected_result);
  const Seen new_main = state_of(main_path());
  ASSERT_NE(new_main, old_main) << "the operation must change the file";
  const size_t points = whole.changes.size();
  ASSERT_GT(points, 3u);

  for (size_t k = 0; k < points; ++k) {
    SCOPED_TRACE("killed before changing call " + std::to_string(k + 1) + " of " +
                 std::to_string(points) + " (" + whole.changes[k] + ")");
    lay_down();
    const reliability::Trace cut = reliability::run_traced(work(), static_cast<int>(k));
    ASSERT_TRUE(cut.killed) << cut.problem;
    ASSERT_EQ(cut.changes,
              std::vector<std::string>(whole.changes.begin(), whole.changes.begin() + k))
        << "the run took another path";

    const Seen found = state_of(main_path());
    ASSERT_THAT(found, AnyOf(Eq(old_main), Eq(new_main)))
        << "found " << power_cut::describe(found) << ", old " << power_cut::describe(old_main)
        << ", new " << power_cut::describe(new_main);
    if (s.family == Family::History) {
      // The backup is unlinked, then made a second name of the file the rename replaces.
      EXPECT_THAT(content_of(kHistoryBackup), AnyOf(Eq(s.old_backup), Eq(Content()), Eq(s.old_main)));
    }
    expect_no_file_writable_by_others(folder(), prefix());
    ASSERT_FALSE(reliability::lock_is_held(lock_path())) << "the killed process left its lock";

    const Content found_content = found ? Content(found->data) : Content();
    const reliability::Timed later =
        reliability::run_with_timeout([&] { return later_call(s.family); }, kLaterCallSeconds);
    ASSERT_TRUE(later.finished) << "a later call blocked";
    ASSERT_EQ(later.result, 0);
    ASSERT_TRUE(content_of(main_path()) == after_later_call(s.family, found_content))
        << "the later call found " << power_cut::describe(found) << " and left "
        << power_cut::describe(state_of(main_path()));
    ASSERT_THAT(temporaries(), IsEmpty()) << "a temporary file outlived the later call";
  }
  std::printf("[ kill points ] %s: %zu (%s)\n", s.name, points, summary(whole.changes).c_str());
}

TEST_P(CrashTest, EveryPowerCutLeavesOldOrNewFileAndOnlyTheNewOneOnceTheCallReturned) {
  const Scenario& s = GetParam();
  lay_down();
  power_cut::Model model;
  model.watch(folder(), prefix());
  model.snapshot();
  // The backup too, for the history: it holds the old backup or the old file, or is gone.
  std::vector<std::string> paths = {main_path()};
  if (history()) paths.push_back(kHistoryBackup);
  const std::vector<Seen> before = {state_of(main_path()), history() ? state_of(kHistoryBackup) : Seen()};

  const reliability::Recording run = reliability::record_file_calls(work());
  if (!run.traced) GTEST_SKIP() << "cannot trace a child here: " << run.problem;
  ASSERT_TRUE(run.exited) << run.problem;
  ASSERT_EQ(run.result, s.expected_result);
  ASSERT_TRUE(model.replay(run.calls, 0, geteuid(), getegid())) << model.problem();
  // The model followed the calls right: with nothing lost it holds what the disk holds now.
  std::vector<Seen> now;
  for (const std::string& path : paths) now.push_back(state_of(path));
  ASSERT_EQ(model.live(paths), now);
  const Seen& old_main = before[0];
  const Seen& new_main = now[0];
  ASSERT_NE(new_main, old_main);

  size_t looked_at = 0;
  for (size_t k = 0; k <= model.calls(); ++k) {
    SCOPED_TRACE("power cut after " + std::to_string(k) + " of " + std::to_string(model.calls()) +
                 " calls");
    const auto states = model.states_after(k, paths, looked_at);
    if (k == model.calls()) {
      ASSERT_THAT(states, ::testing::ElementsAre(now)) << "returned, and not yet on the disk";
      continue;
    }
    for (const std::vector<Seen>& state : states) {
      ASSERT_THAT(state[0], AnyOf(Eq(old_main), Eq(new_main)))
          << "found " << power_cut::describe(state[0]) << ", old " << power_cut::describe(old_main)
          << ", new " << power_cut::describe(new_main);
      if (history()) {
        ASSERT_THAT(state[1], AnyOf(Eq(before[1]), Eq(Seen()), Eq(old_main)))
            << "backup " << power_cut::describe(state[1]);
      }
    }
  }
  std::printf("[ power cut ] %s: %zu calls, %zu crash points, %zu states looked at\n", s.name,
              model.calls(), model.calls() + 1, looked_at);
}

INSTANTIATE_TEST_SUITE_P(Rewrites, CrashTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

struct StaleTemporaryTest : SandboxTest {};

// A rewrite killed between making its temporary file and renaming it leaves the file behind
// under a unique name; no later rewrite would ever reuse that name. The next rewrite, holding
// the lock that every rewrite holds while its temporary file exists, removes such leftovers and
// nothing else.
TEST_F(StaleTemporaryTest, NextRewriteRemovesLeftoversOfKilledRewritesOnly) {
  const std::string folder = kHistoryFolder;
  sandbox::write_file(kHistory, "alice:1:$1$a$A\n", 0600);
  for (const char* name : {"opasswd.tmpAbC123", "opasswd.tmp000000"}) {
    sandbox::write_file(folder + "/" + name, "half a file", 0600);
  }
  // Not names a rewrite makes: kept.
  for (const char* name : {"opasswd.tmpX", "opasswd.tmp1234567", "opasswd.tmp", "other"}) {
    sandbox::write_file(folder + "/" + name, "not ours", 0600);
  }

  ASSERT_EQ(passwd_save_old_pass("bob", "$1$b$B", 3), 0);
  EXPECT_EQ(sandbox::read_file(kHistory), "alice:1:$1$a$A\nbob:1:$1$b$B\n");
  EXPECT_THAT(history_temporaries(),
              ::testing::UnorderedElementsAre("opasswd.tmpX", "opasswd.tmp1234567", "opasswd.tmp"));
  EXPECT_TRUE(sandbox::exists(folder + "/other"));

  // Removing the history clears them too.
  sandbox::write_file(folder + "/opasswd.tmpQwErTy", "half a file", 0600);
  ASSERT_EQ(passwd_clear_old_pass(0), 0);
  EXPECT_FALSE(sandbox::exists(folder + "/opasswd.tmpQwErTy"));
}

}  // namespace
