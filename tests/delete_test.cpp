// SPDX-License-Identifier: LGPL-2.1-or-later
// Account deletion on the real libuser files and shadow modules of the sandbox: privilege
// lines, group memberships, the account and its home directory; after each test shadow-utils'
// own checks must find the account files consistent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/error.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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
    // A skip raised in the base SetUp leaves only that function, so control comes back here.
    // Without this check the writes below would still go to the account files under /etc.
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
    // The member lists here and in gshadow must name the same users in the same order. The tests
    // compare both files after a change, and TearDown checks the account files once more.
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
    // Parents stand before their children because mkdir makes one level at a time. A failed
    // assertion returns from SetUp.
    for (const char* dir : {"/mnt/config", "/mnt/config/home", "/mnt/config/home/alice", kBobHome}) {
      ASSERT_EQ(mkdir(dir, 0755), 0) << dir;
    }
    ASSERT_EQ(chown("/mnt/config/home/alice", 1001, 1001), 0);
    // Owner and group follow bob's passwd line, 1002 and 50. Ordinary removal compares the
    // folder's owner with the account's UID, so without this the deletions of bob that expect 0
    // would end in the "not owned by" error.
    ASSERT_EQ(chown(kBobHome, 1002, 50), 0);
    // The file makes the folder non-empty, so removing it has to go through its content. In the
    // tests that keep the home it also shows that nothing inside was touched.
    sandbox::write_file(std::string(kBobHome) + "/.profile", "# bob\n");
    sandbox::write_file("/mnt/config/home/alice/.profile", "# alice\n");
    // bob's lines stand apart with carol's between them. Removing both must leave "alice:1" and
    // "carol:2" in their old order.
    sandbox::write_file(kPriv, "alice:1\nbob:5\ncarol:2\nbob:7\n");
    sandbox::write_file(kHistory, "alice:1:$1$a$A\nbob:1:$1$b$B\n", 0600);
  }

  void TearDown() override {
    if (IsSkipped()) return;
    // This also runs after tests whose deletion stopped half-way. A bob who has left staff but is
    // still in admin is acceptable, as long as the files agree with each other.
    EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  }
};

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
  // Each group libuser lists for bob is written once (his primary group too); then the account
  // goes, and then its home.
  EXPECT_THAT(rec::calls_starting("lu_group_modify"),
              ElementsAre("lu_group_modify(staff)", "lu_group_modify(admin)",
                          "lu_group_modify(ops)"));
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"),
              ElementsAre("lu_nscd_flush_cache(group)", "lu_nscd_flush_cache(passwd)"));
}

// An empty membership list is no error: no group is modified, the group flush still comes before
// the passwd flush, and the result is 0. carol also has no home directory, which does not count as
// a failure either.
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
  EXPECT_EQ(rec::count("lu_homedir_remove_for_user"), 0);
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

// A deletion of bob that fails: its reports, and what stays. What went before the failure stays
// gone: the privilege lines first, then each group handled.
struct Fault {
  const char* name;
  std::function<void()> arm;
  const char* user;
  std::vector<std::string> events;
  std::vector<std::string> syslog;
  // Afterwards: whether bob's lines are there, the groups whose /etc/group line still lists
  // him, whether his home is, the privilege file, and the caches flushed.
  bool account;
  std::vector<std::string> groups_listing;
  bool home;
  std::string priv;
  std::vector<std::string> flushes;
  friend void PrintTo(const Fault& f, std::ostream* os) { *os << f.name; }
};

struct DeleteFaultTest : DeleteTest, ::testing::WithParamInterface<Fault> {};

TEST_P(DeleteFaultTest, FailsWithItsReportsAndKeepsWhatItsPlaceSays) {
  const Fault& f = GetParam();
  f.arm();
  EXPECT_EQ(passwd_delete_user(f.user), -1);
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(f.events));
  EXPECT_THAT(rec::syslog_texts(), ElementsAreArray(f.syslog));
  EXPECT_EQ(!sandbox::line_of("/etc/passwd", "bob").empty(), f.account);
  EXPECT_EQ(!sandbox::line_of("/etc/shadow", "bob").empty(), f.account);
  std::vector<std::string> listing;
  for (const char* group : {"staff", "admin", "ops"}) {
    if (sandbox::line_of("/etc/group", group).find("bob") != std::string::npos) {
      listing.push_back(group);
    }
  }
  EXPECT_THAT(listing, ElementsAreArray(f.groups_listing));
  EXPECT_EQ(sandbox::exists(std::string(kBobHome) + "/.profile"), f.home);
  EXPECT_EQ(sandbox::read_file(kPriv), f.priv);
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), ElementsAreArray(f.flushes));
  EXPECT_EQ(rec::count("SYSLOG_flag_get(42,1)"), 0);
}

std::string event(const std::string& text) { return "%USER-E-ERR: <passwd_delete_user> " + text; }
const std::vector<std::string> kAllGroups = {"staff", "admin", "ops"};
const char kWithoutBob[] = "alice:1\ncarol:2\n";
const std::vector<std::string> kGroupFlush = {"lu_nscd_flush_cache(group)"};
const std::vector<std::string> kBothFlushes = {"lu_nscd_flush_cache(group)",
                                               "lu_nscd_flush_cache(passwd)"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, DeleteFaultTest,
    ::testing::Values(
        // The privilege lines go before any context.
        Fault{"ContextNotOpened", [] { rec::arm("lu_start"); }, "bob",
              {event("libuser initializing error: generic error")}, {},
              true, kAllGroups, true, kWithoutBob, {}},
        Fault{"NameWithoutAccount", [] { sandbox::write_file(kPriv, "dave:3\nalice:1\ndave:4\n"); },
              "dave", {event("error looking up for groups of user 'dave': user dave not found")}, {},
              true, kAllGroups, true, "alice:1\n", {}},
        Fault{"GroupQueryFailed",
              [] { rec::arm("lu_groups_enumerate_by_user_full", {.code = lu_error_read}); }, "bob",
              {event("error looking up for groups of user 'bob': error reading file")}, {},
              true, kAllGroups, true, kWithoutBob, {}},
        // The groups before it stay rewritten; the account, the later groups and the home stay.
        Fault{"SecondOfThreeGroupsRefused",
              [] { rec::arm("lu_group_modify(admin)", {.code = lu_error_write}); }, "bob",
              {event("can't delete user 'bob' from group 'admin': error writing to file")}, {},
              true, {"admin", "ops"}, true, kWithoutBob, {}},
        Fault{"EntityNotMade", [] { rec::arm("lu_ent_new"); }, "bob",
              {}, {"<testhost(4242):passwd_delete_user:580> PTR_IS_NULL: ent"},
              true, {}, true, kWithoutBob, kGroupFlush},
        Fault{"AccountNotFound", [] { rec::arm("lu_user_lookup_name(bob)", {.fill_slot = false}); },
              "bob", {event("user 'bob' does not exist")}, {},
              true, {}, true, kWithoutBob, kGroupFlush},
        // The home goes last: an account that libuser does not delete keeps it.
        Fault{"DeletionRefused", [] { rec::arm("lu_user_delete", {.code = lu_error_write}); }, "bob",
              {event("user 'bob' could not be deleted: error writing to file")}, {},
              true, {}, true, kWithoutBob, kGroupFlush},
        // libuser's removal failed: its event and -1 stand, and what it left goes all the same.
        Fault{"HomeNotRemovedByLibuser", [] { rec::arm("lu_homedir_remove_for_user"); }, "bob",
              {event("error removing home directory for user 'bob': generic error")}, {},
              false, {}, false, kWithoutBob, kBothFlushes}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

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
  EXPECT_EQ(passwd_set_user_password("root", sandbox::kBobHash, 0), 0);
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

// The null check comes before everything else: no privilege line is removed and no libuser context
// is opened.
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

// carol has no groups and no home, so the removal event is the only thing that differs between the
// cases. The result is 0 whether or not the event goes out.
TEST_P(DeleteEventTest, RemovalEventFollowsClassOne) {
  rec::enable_class(GetParam().disabled, false);
  ASSERT_EQ(passwd_delete_user("carol"), 0);
  if (GetParam().sent) {
    EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-DEL: User carol has been removed"}));
  } else {
    EXPECT_THAT(rec::events(), IsEmpty());
  }
  // The flag is asked for once, for class 1, in both cases. Class 0 is not consulted at all.
  EXPECT_THAT(rec::calls_starting("SYSLOG_flag_get"), ElementsAre("SYSLOG_flag_get(42,1)"));
}

// The returned text becomes the last part of the test's name, so the case names must be unique and
// made of letters, digits or underscores.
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
  uid_t owner = 0;     // the folder's owner when not the account's
  bool mount_below = false;  // a tmpfs mounted on a folder inside it
  const char* link = nullptr;  // a symbolic link made at this path to the folder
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
    const uid_t owner = c.owner != 0 ? c.owner : static_cast<uid_t>(std::stoul(c.uid));
    ASSERT_EQ(chown(folder.c_str(), owner, 65534), 0);
    sandbox::write_file(folder + "/keep", "data\n");
  }
  if (c.link != nullptr) {
    ASSERT_EQ(symlink(folder.c_str(), c.link), 0);
  }
  const std::string mounted = folder + "/mnt";
  if (c.mount_below) {
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k"), 0);
    sandbox::write_file(mounted + "/another", "file system\n");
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
  if (c.mount_below) {
    EXPECT_TRUE(sandbox::exists(mounted + "/another"));
    EXPECT_EQ(umount2(mounted.c_str(), MNT_DETACH), 0);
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
        KeptHome{"Dot", "1005", "/mnt/./victim5", "/mnt/victim5", "has a '.' or '..' component"},
        // The account named "." has the base of every home as its home.
        KeptHome{"BaseOfTheHomes", "1005", "/mnt/config/home/.", "", "has a '.' or '..' component"},
        KeptHome{"OwnedByAnother", "1005", "/mnt/victim6", "/mnt/victim6", "is not owned by UID `1005'",
                 1001},
        KeptHome{"FileSystemMountedBelow", "1005", "/mnt/victim7", "/mnt/victim7",
                 "has another file system mounted at or below it", 0, true},
        // Written with a trailing '/', the path leads through the link into the folder, which
        // the account owns: libuser would empty it.
        KeptHome{"SymbolicLinkWithTrailingSlash", "1005", "/mnt/victim8/", "/mnt/elsewhere8",
                 "is a symbolic link", 0, false, "/mnt/victim8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
