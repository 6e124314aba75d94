// SPDX-License-Identifier: LGPL-2.1-or-later
// Account deletion on the real libuser files and shadow modules of the sandbox: privilege
// lines, group memberships, the account and its home directory; after each test shadow-utils'
// own checks must find the account files consistent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/error.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "accounts/delete.hpp"
#include "fixture.hpp"
#include "libpasswd.h"
#include "process_as.hpp"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using sandbox::kPriv;
using sandbox::kHistory;
constexpr char kBobHome[] = "/mnt/config/home/bob";

// bob (primary group staff) is a member of staff, admin and ops, in that order in the files,
// which is the order libuser lists them; his home directory is his and holds a file.
// carol's primary group does not exist and she is a member of none: she is in no group.
// Neither carol nor the account "." has a home directory of its own.
struct DeleteTest : SandboxTest {
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    sandbox::write_file("/etc/passwd",
                        "root:x:0:0:root:/root:/bin/bash\n"
                        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                        "alice:x:1001:1001::/mnt/config/home/alice:/bin/sh\n"
                        "bob:x:1002:50::/mnt/config/home/bob:/bin/sh\n"
                        "carol:x:1003:4000::/mnt/config/home/carol:/bin/sh\n"
                        ".:x:1004:65534::/mnt/config/home/.:/bin/sh\n");
    sandbox::write_file("/etc/shadow",
                        "root:*:19000:0:99999:7:::\n"
                        "nobody:*:19000:0:99999:7:::\n"
                        "alice:*:19000:0:99999:7:::\n"
                        "bob:*:19000:0:99999:7:::\n"
                        "carol:*:19000:0:99999:7:::\n"
                        ".:*:19000:0:99999:7:::\n",
                        0640);
    sandbox::write_file("/etc/group",
                        "root:x:0:\n"
                        "staff:x:50:alice,bob\n"
                        "nogroup:x:65534:\n"
                        "admin:x:1000:bob\n"
                        "alice:x:1001:\n"
                        "ops:x:60:bob,alice\n");
    sandbox::write_file("/etc/gshadow",
                        "root:*::\n"
                        "staff:!::alice,bob\n"
                        "nogroup:*::\n"
                        "admin:!::bob\n"
                        "alice:!::\n"
                        "ops:!::bob,alice\n",
                        0640);
    for (const char* dir : {"/mnt/config", "/mnt/config/home", "/mnt/config/home/alice", kBobHome}) {
      ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    }
    ASSERT_EQ(chown("/mnt/config/home/alice", 1001, 1001), 0);
    ASSERT_EQ(chown(kBobHome, 1002, 50), 0);
    sandbox::write_file(std::string(kBobHome) + "/.profile", "# bob\n");
    sandbox::write_file("/mnt/config/home/alice/.profile", "# alice\n");
    sandbox::write_file(kPriv, "alice:1\nbob:5\ncarol:2\nbob:7\n");
    sandbox::write_file(kHistory, "alice:1:$1$a$A\nbob:1:$1$b$B\n", 0600);
  }

  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  }
};

// The calls that show the order of a deletion: writes, flushes, events and releases.
std::vector<std::string> steps() {
  std::vector<std::string> out;
  for (const auto& c : rec::calls()) {
    if (c.rfind("lu_ent_get_first", 0) == 0 || c.rfind("lh_process", 0) == 0) continue;
    out.push_back(c);
  }
  return out;
}

TEST_F(DeleteTest, AccountGoesWithItsGroupsPrivilegeLinesAndHomeButNotItsHistory) {
  ASSERT_EQ(passwd_delete_user("bob"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");
  EXPECT_EQ(sandbox::line_of("/etc/shadow", "bob"), "");
  EXPECT_EQ(sandbox::read_file("/etc/group"),
            "root:x:0:\nstaff:x:50:alice\nnogroup:x:65534:\nadmin:x:1000:\nalice:x:1001:\n"
            "ops:x:60:alice\n");
  EXPECT_EQ(sandbox::read_file("/etc/gshadow"),
            "root:*::\nstaff:!::alice\nnogroup:*::\nadmin:!::\nalice:!::\nops:!::alice\n");
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\ncarol:2\n");
  EXPECT_FALSE(sandbox::exists(kBobHome));
  EXPECT_TRUE(sandbox::exists("/mnt/config/home/alice/.profile"));
  EXPECT_EQ(sandbox::read_file(kHistory), "alice:1:$1$a$A\nbob:1:$1$b$B\n");
  EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-DEL: User bob has been removed"}));
  // Each group whose lines list bob is written file by file, each line looked up afresh in the
  // context of its module.
  const auto leaves = [](const std::string& group, bool first) {
    std::vector<std::string> calls;
    for (const char* c : {"lu_ent_new", "lu_group_lookup_name(", "lu_group_modify", "lu_ent_free"}) {
      calls.push_back(c == std::string("lu_group_lookup_name(") ? c + group + ")" : c);
    }
    if (first) calls.push_back("lu_start(shadow)");
    for (const char* c : {"lu_ent_new", "lu_group_lookup_name(", "lu_ent_set_id(pw_gid,65534)",
                          "lu_group_modify", "lu_ent_free"}) {
      calls.push_back(c == std::string("lu_group_lookup_name(") ? c + group + ")" : c);
    }
    return calls;
  };
  // First the account is looked up in the passwd file alone: one of UID 0, or one that a
  // process still uses, is refused before anything changes.
  std::vector<std::string> expected = {"lu_start(files)", "lu_ent_new", "lu_user_lookup_name(bob)",
                                       "lu_ent_free", "lu_start"};
  for (const char* group : {"staff", "admin", "ops"}) {
    const auto calls = leaves(group, group == std::string("staff"));
    expected.insert(expected.end(), calls.begin(), calls.end());
  }
  // The home goes before the account's lines.
  for (const char* c : {"lu_nscd_flush_cache(group)", "lu_ent_new", "lu_user_lookup_name(bob)",
                        "lu_user_delete",
                        "lu_nscd_flush_cache(passwd)", "SYSLOG_flag_get(42,1)",
                        "SYSLOG_message", "lu_ent_free", "lu_end", "lu_end", "lu_end"}) {
    expected.push_back(c);
  }
  EXPECT_THAT(steps(), ElementsAreArray(expected));
}

TEST_F(DeleteTest, AccountInNoGroupStillFlushesTheGroupCacheOnce) {
  ASSERT_EQ(passwd_delete_user("carol"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"), "");
  EXPECT_EQ(rec::count("lu_group_modify"), 0);
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"),
              ElementsAre("lu_nscd_flush_cache(group)", "lu_nscd_flush_cache(passwd)"));
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\nbob:5\nbob:7\n");
}

TEST_F(DeleteTest, MissingHomeDirectoryCountsAsRemoved) {
  sandbox::remove_tree(kBobHome);
  ASSERT_EQ(passwd_delete_user("bob"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");
  EXPECT_THAT(rec::event_texts(), ElementsAre("%USER-I-DEL: User bob has been removed"));
}

TEST_F(DeleteTest, HomeDirectoryNotOwnedByTheAccountIsKept) {
  ASSERT_EQ(chown(kBobHome, 1001, 1001), 0);
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_TRUE(sandbox::exists(std::string(kBobHome) + "/.profile"));
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");  // deleted all the same
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <passwd_delete_user> error removing home "
                                       "directory for user 'bob': `/mnt/config/home/bob' is not "
                                       "owned by UID `1002'"}));
  EXPECT_EQ(rec::count("SYSLOG_flag_get(42,1)"), 0);
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 1);
}

TEST_F(DeleteTest, AccountNamedDotDoesNotTakeEveryHomeDirectoryWithIt) {
  // Its home attribute names the base directory of all homes.
  EXPECT_EQ(passwd_delete_user("."), -1);
  EXPECT_TRUE(sandbox::exists(std::string(kBobHome) + "/.profile"));
  EXPECT_TRUE(sandbox::exists("/mnt/config/home/alice/.profile"));
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "."), "");
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> error removing home directory for "
                          "user '.': `/mnt/config/home/.' has a '.' or '..' component"));
}

TEST_F(DeleteTest, InternalDeletionCanKeepTheHomeDirectory) {
  libpasswd::AccountLock lock;
  ASSERT_TRUE(lock.acquire());
  ASSERT_EQ(libpasswd::delete_user(lock, "bob", libpasswd::HomeDirectory::Keep), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice");
  EXPECT_TRUE(sandbox::exists(std::string(kBobHome) + "/.profile"));
  EXPECT_THAT(rec::event_texts(), ElementsAre("%USER-I-DEL: User bob has been removed"));
}

TEST_F(DeleteTest, SecondOfThreeGroupsRefusedStopsWithTheAccountInPlace) {
  // The third write: admin's line in /etc/group, after both of staff's.
  rec::arm("lu_group_modify", {.nth = 3, .code = lu_error_write});
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice");
  EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::bob");
  EXPECT_EQ(sandbox::line_of("/etc/group", "ops"), "ops:x:60:bob,alice");
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "bob:x:1002:50::/mnt/config/home/bob:/bin/sh");
  EXPECT_TRUE(sandbox::exists(kBobHome));
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\ncarol:2\n");
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <passwd_delete_user> can't delete user 'bob' "
                                       "from group 'admin': error writing to file"}));
  // After the report: the slot, the context and the contexts of the two modules (the failing
  // step's entity went before the report).
  const std::vector<std::string> all = steps();
  const auto refused = std::find(all.begin(), all.end(), "SYSLOG_message");
  ASSERT_NE(refused, all.end());
  EXPECT_THAT(std::vector<std::string>(refused + 1, all.end()),
              ElementsAre("lu_error_free", "lu_end", "lu_end", "lu_end"));
  EXPECT_EQ(rec::count("lu_group_modify"), 3);
}

TEST_F(DeleteTest, NameWithoutAccountLosesItsPrivilegeLinesAndFails) {
  sandbox::write_file(kPriv, "dave:3\nalice:1\ndave:4\n");
  EXPECT_EQ(passwd_delete_user("dave"), -1);
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\n");
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> user 'dave' does not exist"));
  EXPECT_EQ(rec::count("SYSLOG_flag_get(42,1)"), 0);
}

TEST_F(DeleteTest, AccountThatTheLookupDoesNotFindIsReportedAsMissing) {
  // The second lookup: the first, of the passwd file alone, checks the UID.
  rec::arm("lu_user_lookup_name", {.nth = 2});
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> user 'bob' does not exist"));
  EXPECT_EQ(rec::count("lu_user_delete"), 0);
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), ElementsAre("lu_nscd_flush_cache(group)"));
  // bob left his groups before the lookup; he stays an account the files agree on.
  EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:");
}

// The member lists are read from the files themselves; one that cannot be read stops the
// deletion before any group is written, with the account in place.
TEST_F(DeleteTest, GroupFileThatCannotBeReadStopsTheDeletionWithTheAccountInPlace) {
  const std::string gshadow = sandbox::read_file("/etc/gshadow");
  ASSERT_EQ(unlink("/etc/gshadow"), 0);
  ASSERT_EQ(mkdir("/etc/gshadow", 0700), 0);
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> error looking up for groups of user "
                          "'bob': Is a directory"));
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\ncarol:2\n");
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "bob:x:1002:50::/mnt/config/home/bob:/bin/sh");
  EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:bob");
  EXPECT_EQ(rec::count("lu_group_modify"), 0);
  ASSERT_EQ(rmdir("/etc/gshadow"), 0);
  sandbox::write_file("/etc/gshadow", gshadow, 0640);
}

TEST_F(DeleteTest, ContextThatCannotBeOpenedStopsTheDeletionBeforeAnythingChanges) {
  const std::string priv = sandbox::read_file(kPriv);
  rec::arm("lu_start");
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_EQ(sandbox::read_file(kPriv), priv);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> libuser initializing error: generic error"));
  EXPECT_THAT(steps(), ElementsAre("lu_start(files)", "SYSLOG_flag_get(42,3)", "SYSLOG_message",
                                   "lu_error_free"));
}

TEST_F(DeleteTest, LaterContextThatCannotBeOpenedComesAfterThePrivilegeLinesAreGone) {
  rec::arm("lu_start", {.nth = 2});
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\ncarol:2\n");
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> libuser initializing error: generic error"));
}

// root, and any other account of UID 0, is the system's: neither deleted nor given a new
// record, before anything changes. Its password, lock and aging stay the library's to change.
TEST_F(DeleteTest, AccountOfUidZeroIsRefusedBeforeAnythingChanges) {
  sandbox::write_file("/etc/passwd",
                      sandbox::read_file("/etc/passwd") + "toor:x:0:0::/mnt/toor:/bin/sh\n");
  sandbox::set_shadow_line("toor", "toor:*:19000:0:99999:7:::");
  sandbox::write_file(kPriv, sandbox::read_file(kPriv) + "toor:7\n");
  ASSERT_EQ(mkdir("/mnt/toor", 0700), 0);
  const std::string passwd = sandbox::read_file("/etc/passwd");
  const std::string shadow = sandbox::read_file("/etc/shadow");
  const std::string priv = sandbox::read_file(kPriv);
  for (const char* name : {"root", "toor"}) {
    rec::reset();
    EXPECT_EQ(passwd_delete_user(name), -1) << name;
    EXPECT_THAT(rec::event_texts(),
                ElementsAre("%USER-E-ERR: <passwd_delete_user> user '" + std::string(name) +
                            "' has UID 0, and is not created or deleted here"));
    EXPECT_EQ(sandbox::read_file("/etc/passwd"), passwd);
    EXPECT_EQ(sandbox::read_file("/etc/shadow"), shadow);
    EXPECT_EQ(sandbox::read_file(kPriv), priv);
    EXPECT_TRUE(sandbox::exists("/mnt/toor"));
    EXPECT_EQ(rec::count("lu_user_delete") + rec::count("lu_group_modify"), 0);
  }
  EXPECT_EQ(passwd_set_lifetime_password("root", 30), 0);
  EXPECT_EQ(passwd_set_user_password("toor", sandbox::kBobHash, 0), 0);
}

// A process of the account's UID would pass to the next account given that UID.
TEST_F(DeleteTest, AccountThatARunningProcessUsesIsRefusedUntilItEnds) {
  // bob's UID as its real, effective and saved one.
  ProcessAs bob(1002);
  ASSERT_GT(bob.pid(), 0);
  const std::string passwd = sandbox::read_file("/etc/passwd");
  const std::string group = sandbox::read_file("/etc/group");
  const std::string priv = sandbox::read_file(kPriv);
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> user 'bob' is currently used by "
                          "process " + std::to_string(bob.pid())));
  EXPECT_EQ(sandbox::read_file("/etc/passwd"), passwd);
  EXPECT_EQ(sandbox::read_file("/etc/group"), group);
  EXPECT_EQ(sandbox::read_file(kPriv), priv);
  EXPECT_TRUE(sandbox::exists(kBobHome));
  bob.end();
  EXPECT_EQ(passwd_delete_user("bob"), 0);
}

TEST_F(DeleteTest, EntityThatCannotBeMadeIsADiagnosticAfterTheGroups) {
  // After the first lookup's and the six of the group steps (three groups, two files each).
  rec::arm("lu_ent_new", {.nth = 8});
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_delete_user:580> PTR_IS_NULL: ent"));
  EXPECT_THAT(rec::events(), IsEmpty());
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(group)"), 1);
  EXPECT_EQ(sandbox::line_of("/etc/group", "ops"), "ops:x:60:alice");
}

TEST_F(DeleteTest, RefusedDeletionCarriesLibusersReasonAndFlushesNoPasswdCache) {
  rec::arm("lu_user_delete", {.code = lu_error_write});
  EXPECT_EQ(passwd_delete_user("bob"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_delete_user> user 'bob' could not be deleted: "
                          "error writing to file"));
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), ElementsAre("lu_nscd_flush_cache(group)"));
  EXPECT_NE(sandbox::line_of("/etc/passwd", "bob"), "");
  // The home went first: the account is left for the next deletion to finish, never a home
  // without an account.
  EXPECT_FALSE(sandbox::exists(kBobHome));
  rec::reset();
  EXPECT_EQ(passwd_delete_user("bob"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");
}

TEST_F(DeleteTest, NullNameIsADiagnosticAndLeavesThePrivilegeFileAlone) {
  EXPECT_EQ(passwd_delete_user(nullptr), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_delete_user:513> PTR_IS_NULL: username"));
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\nbob:5\ncarol:2\nbob:7\n");
  EXPECT_EQ(rec::count("lu_start"), 0);
}

// The removal event belongs to class 1, whatever class 0 says.
struct ClassCase {
  const char* name;
  int disabled;
  bool sent;
  friend void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }
};

class DeleteEventTest : public DeleteTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(DeleteEventTest, RemovalEventFollowsClassOne) {
  rec::enable_class(GetParam().disabled, false);
  ASSERT_EQ(passwd_delete_user("carol"), 0);
  if (GetParam().sent) {
    EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-DEL: User carol has been removed"}));
  } else {
    EXPECT_THAT(rec::events(), IsEmpty());
  }
  EXPECT_THAT(rec::calls_starting("SYSLOG_flag_get"), ElementsAre("SYSLOG_flag_get(42,1)"));
}

INSTANTIATE_TEST_SUITE_P(Classes, DeleteEventTest,
                         ::testing::Values(ClassCase{"DelClassOff", 1, false},
                                           ClassCase{"AddClassOff", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeleteTest, RollBackRemovesTheHomeItsCallMadeWhoeverOwnsIt) {
  // A population that stopped half-way leaves the folder to root.
  ASSERT_EQ(chown(kBobHome, 0, 0), 0);
  libpasswd::AccountLock lock;
  ASSERT_TRUE(lock.acquire());
  ASSERT_EQ(libpasswd::delete_user(lock, "bob", libpasswd::HomeDirectory::RemoveCreated), 0);
  EXPECT_FALSE(sandbox::exists(kBobHome));
}

// Homes that no deletion removes, whoever owns them: the account is deleted all the same, the
// folder stays with its content, and the event names the path.
struct KeptHome {
  const char* name;
  const char* uid;
  const char* home;
  const char* folder;  // made and given to the account, with a file in it ("" for none)
  const char* reason;
};

class KeptHomeTest : public DeleteTest, public ::testing::WithParamInterface<KeptHome> {};

TEST_P(KeptHomeTest, IsKeptAndTheAccountDeleted) {
  const KeptHome& c = GetParam();
  sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") + "victim:x:" + c.uid +
                                         ":65534::" + c.home + ":/bin/sh\n");
  sandbox::set_shadow_line("victim", "victim:*:19000:0:99999:7:::");
  const std::string folder = c.folder;
  if (!folder.empty()) {
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), static_cast<uid_t>(std::stoul(c.uid)), 65534), 0);
    sandbox::write_file(folder + "/keep", "data\n");
  }
  // Relative paths start where the process stands.
  ASSERT_EQ(chdir("/mnt"), 0);
  EXPECT_EQ(passwd_delete_user("victim"), -1);
  EXPECT_EQ(chdir("/"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "victim"), "");
  EXPECT_EQ(sandbox::line_of("/etc/shadow", "victim"), "");
  if (!folder.empty()) {
    EXPECT_TRUE(sandbox::exists(folder + "/keep"));
  }
  EXPECT_TRUE(sandbox::exists("/etc/passwd"));
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, std::string("%USER-E-ERR: <passwd_delete_user> error "
                                                   "removing home directory for user 'victim': `") +
                                           c.home + "' " + c.reason}));
}

INSTANTIATE_TEST_SUITE_P(
    Homes, KeptHomeTest,
    ::testing::Values(
        KeptHome{"Root", "1005", "/", "", "is the root directory"},
        KeptHome{"RootWithSlashes", "1005", "//", "", "is the root directory"},
        KeptHome{"Relative", "1005", "victim3", "/mnt/victim3", "is not an absolute path"},
        KeptHome{"DotDot", "1005", "/mnt/config/home/../victim4", "/mnt/config/victim4",
                 "has a '.' or '..' component"},
        KeptHome{"Dot", "1005", "/mnt/./victim5", "/mnt/victim5", "has a '.' or '..' component"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
