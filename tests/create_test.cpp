// SPDX-License-Identifier: LGPL-2.1-or-later
// Account creation through the shared library, on the real libuser files and shadow modules.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <libuser/entity.h>
#include <libuser/error.h>

#include "fixture.hpp"
#include "libpasswd.h"
#include "process_as.hpp"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using sandbox::kHistory;
using sandbox::kPriv;
constexpr char kCarolPassword[] = "carol-pw";

// Gives the hash that the tests hand to the library in place of a clear password. EXPECT is used
// because the ASSERT macros cannot stand in a function that returns a value. The buffer starts
// zeroed, so a failed call that writes nothing yields an empty string rather than stray bytes.
std::string sha512(const char* password) {
  char out[128] = {};
  EXPECT_EQ(passwd_encrypt_password_sha512(password, nullptr, out, sizeof out), 0);
  return out;
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

// Uses lstat, so a symbolic link is reported itself and not followed. The mask 07777 drops the
// file type and keeps the permission bits with setuid, setgid and sticky, so a folder compares as
// plain 0755. If lstat fails, the test is marked failed but goes on with uid, gid and mode 0,
// which must not be read as "owned by root".
Owner owner_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Errors raised through the shorter passwd_add_user carry the name of the function with groups as
// well, so this one prefix serves the tests of both entry points.
std::string ev(const std::string& text) { return "%USER-E-ERR: <passwd_add_user_with_groups> " + text; }

// The tests share one hash, made anew for each of them. They judge the library by the files it
// leaves behind, by the order and number of recorded calls, and by its event and syslog texts.
struct CreateTest : SandboxTest {
  std::string hash;
  void SetUp() override {
    SandboxTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it must be tested for here;
    // otherwise the lines below would run without a sandbox. The record is cleared last, so that
    // nothing done while preparing counts towards a test.
    if (IsSkipped()) return;
    hash = sha512(kCarolPassword);
    rec::reset();
  }
  // Looks at the passwd file alone. A shadow line left without a passwd line goes unseen here,
  // which is why the tests of failed adds look at the shadow file or the consistency check too.
  bool carol_exists() { return !sandbox::line_of("/etc/passwd", "carol").empty(); }
  // Takes the text after the last colon: "staff:x:50:alice,carol" gives "alice,carol". For a
  // missing group the line is empty, rfind gives npos, npos + 1 wraps to 0 and the result is "". A
  // missing group therefore reads the same as one without members.
  std::string members(const std::string& group) {
    const std::string line = sandbox::line_of("/etc/group", group);
    return line.substr(line.rfind(':') + 1);
  }
};

TEST_F(CreateTest, NewAccountGetsEverythingAnOperatorNeeds) {
  const char* groups[] = {"staff"};
  ASSERT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), "/bin/sh", 3, 1, 5, groups, 1), 0);

  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"), "carol:x:1000:65534::/mnt/config/home/carol:/bin/sh");
  EXPECT_EQ(sandbox::shadow_field("carol"), hash);
  EXPECT_EQ(members("admin"), "carol");
  EXPECT_EQ(members("staff"), "alice,carol");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::carol");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice,carol");
  EXPECT_EQ(sandbox::read_file(kHistory), "carol:1:" + hash + "\n");
  EXPECT_EQ(sandbox::read_file(kPriv), "carol:5\n");

  for (const char* path : {"/mnt/config/home/carol", "/mnt/config/home/carol/.profile",
                           "/mnt/config/home/carol/.config", "/mnt/config/home/carol/.config/clish"}) {
    const Owner o = owner_of(path);
    EXPECT_EQ(o.uid, 1000u) << path;
    EXPECT_EQ(o.gid, 65534u) << path;
  }
  EXPECT_EQ(owner_of("/mnt/config/home/carol").mode, 0755u);
  EXPECT_EQ(owner_of("/mnt/config/home").mode, 0755u);
  EXPECT_EQ(sandbox::read_file("/mnt/config/home/carol/.profile"), "# operator profile\n");

  EXPECT_THAT(rec::event_texts(), ElementsAre("%USER-I-ADD: User carol has been created"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 2);
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(group)"), 2);
  // A new account's record is written by its add and its password alone.
  EXPECT_EQ(rec::count("lu_user_modify"), 0);
  EXPECT_EQ(rec::count("lu_user_setpass(1)"), 1);
  EXPECT_EQ(rec::count("lu_user_default(carol,0)"), 1);
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  EXPECT_EQ(passwd_validate_password("carol", kCarolPassword), 1);
  EXPECT_EQ(passwd_validate_password("carol", "other"), 0);
}

// By object, not by name (the calls are libuser_calls_test's): the account entity, made first,
// is freed after the group entity, and the entity of add_user_to_group before both.
TEST_F(CreateTest, ReleasesTheEntitiesLastMadeFirst) {
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 1, 1, 0), 0);
  EXPECT_THAT(rec::entities(),
              ElementsAre("new#1", "new#2", "new#3", "free#3", "free#2", "free#1"));
}

TEST_F(CreateTest, ShellDefaultsToTheDeviceShellForNullAndEmpty) {
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), "", 0, 0, 0), 0);
  ASSERT_EQ(passwd_add_user("dave", hash.c_str(), nullptr, 0, 0, 0), 0);
  ASSERT_EQ(passwd_add_user("erin", hash.c_str(), "/bin/bash", 0, 0, 0), 0);
  // The leading colon makes the match cover the whole last field: ":/bin/bash" would not accept
  // "/usr/bin/bash".
  EXPECT_THAT(sandbox::line_of("/etc/passwd", "carol"), testing::EndsWith(":/usr/bin/clish"));
  EXPECT_THAT(sandbox::line_of("/etc/passwd", "dave"), testing::EndsWith(":/usr/bin/clish"));
  EXPECT_THAT(sandbox::line_of("/etc/passwd", "erin"), testing::EndsWith(":/bin/bash"));
}

// The uid is read back only to give the home an owner, so without a home that read must not occur.
// The home path in the passwd line then comes from the LU_HOMEDIRECTORY setting, "/home/%n" with
// the name put in.
TEST_F(CreateTest, WithoutHomeNoIdIsReadNoDirectoryFunctionCalledAndLibusersDefaultHomeKept) {
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"), "carol:x:1000:65534::/home/carol:/usr/bin/clish");
  EXPECT_THAT(rec::calls_starting("lh_dir"), IsEmpty());
  EXPECT_EQ(rec::count("lu_ent_get_first_id(pw_uid)"), 0);
  EXPECT_FALSE(sandbox::exists("/mnt/config/home"));
  // Depth 0 records nothing; level 0 leaves the privilege file alone (not even tested for).
  EXPECT_FALSE(sandbox::exists(kHistory));
  EXPECT_FALSE(sandbox::exists(kPriv));
}

TEST_F(CreateTest, ExistingAccountIsUpdatedNotAdded) {
  sandbox::write_file(kPriv, "alice:2\n");
  ASSERT_EQ(passwd_add_user("alice", hash.c_str(), "/bin/bash", 2, 0, 4), 0);
  // The default group matters for new accounts only. Alice keeps her gid 1001, so neither the
  // lookup of nogroup nor libuser's defaults may run.
  EXPECT_EQ(rec::count("lu_group_lookup_name(nogroup)"), 0);
  EXPECT_EQ(rec::count("lu_user_add"), 0);
  EXPECT_EQ(rec::count("lu_user_default(alice,0)"), 0);
  EXPECT_EQ(sandbox::shadow_field("alice"), hash);
  // Without create_homedir the home stays; the shell is written.
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "alice"), "alice:x:1001:1001::/home/alice:/bin/bash");
  // The new level is appended and the old line stays above it, so after an update the file holds
  // two lines for alice.
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:2\nalice:4\n");
  EXPECT_EQ(members("admin"), "alice");
  EXPECT_THAT(rec::event_texts(), ElementsAre("%USER-I-ADD: User alice has been created"));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// lu_user_setpass writes only the password: the shell and the home path are written with
// lu_user_modify before the home is made, so the new home is the account's.
TEST_F(CreateTest, ExistingAccountGetsItsShellAndHomeWrittenBeforeTheHomeIsMade) {
  ASSERT_EQ(passwd_add_user("bob", hash.c_str(), "/bin/bash", 0, 1, 0), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"),
            "bob:x:1002:1002::/mnt/config/home/bob:/bin/bash");
  const auto order = rec::calls();
  // Gives the place of the first matching call. A call that was never recorded gives order.size(),
  // which sorts behind all the others; a missing lu_user_modify therefore fails the second and
  // third comparison below, where it stands on the left.
  const auto at = [&](const std::string& call) {
    return std::find(order.begin(), order.end(), call) - order.begin();
  };
  EXPECT_LT(at("lu_ent_set_string(pw_shell,/bin/bash)"), at("lu_user_modify"));
  EXPECT_LT(at("lu_user_modify"), at("lu_nscd_flush_cache(passwd)"));
  EXPECT_LT(at("lu_user_modify"), at("lh_dir_is_exist(/mnt/config/home)"));
  EXPECT_EQ(owner_of("/mnt/config/home/bob/.profile").uid, 1002u);
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

TEST_F(CreateTest, RefusedUpdateOfAnExistingAccountStopsBeforeTheHomeAndKeepsTheAccount) {
  const std::string before = sandbox::read_file("/etc/passwd");
  rec::arm("lu_user_modify", {.code = lu_error_write});
  EXPECT_EQ(passwd_add_user("bob", hash.c_str(), "/bin/bash", 5, 1, 3), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(ev("account creation failed: error writing to file")));
  EXPECT_EQ(sandbox::read_file("/etc/passwd"), before);
  EXPECT_EQ(sandbox::shadow_field("bob"), sandbox::kBobHash);
  EXPECT_FALSE(sandbox::exists("/mnt/config/home"));
  EXPECT_EQ(rec::count("lu_user_delete"), 0);
}

TEST_F(CreateTest, ExistingAccountWithItsHomeKeepsItAndGetsItChowned) {
  // mkdir makes one level at a time, so the parents come first. The folder and the note belong to
  // the user running the test; their later owner 1001 can only come from the recursive change of
  // owner, as populating is skipped for a home that exists.
  ASSERT_EQ(mkdir("/mnt/config", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/config/home", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/config/home/alice", 0700), 0);
  sandbox::write_file("/mnt/config/home/alice/notes", "keep me\n");
  ASSERT_EQ(passwd_add_user("alice", hash.c_str(), nullptr, 0, 1, 0), 0);
  EXPECT_EQ(rec::count("lu_homedir_populate(/mnt/config/home/alice)"), 0);
  EXPECT_EQ(rec::count("lh_dir_create(/mnt/config/home)"), 0);  // the base is there already
  EXPECT_EQ(sandbox::read_file("/mnt/config/home/alice/notes"), "keep me\n");
  EXPECT_EQ(owner_of("/mnt/config/home/alice/notes").uid, 1001u);
  EXPECT_EQ(owner_of("/mnt/config/home/alice").gid, 1001u);
}

TEST_F(CreateTest, ExistingAccountWithoutHomeGetsOnePopulatedWithItsOwnIds) {
  ASSERT_EQ(passwd_add_user("bob", hash.c_str(), nullptr, 0, 1, 0), 0);
  EXPECT_EQ(owner_of("/mnt/config/home/bob/.profile").uid, 1002u);
  EXPECT_EQ(owner_of("/mnt/config/home/bob/.profile").gid, 1002u);
}

TEST_F(CreateTest, NewAccountOverAnExistingHomeFolderIsRolledBackAndTheFolderKept) {
  ASSERT_EQ(mkdir("/mnt/config", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/config/home", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/config/home/carol", 0700), 0);
  sandbox::write_file("/mnt/config/home/carol/old", "left from before\n");
  // Unlike the update of an existing account, a new account does not take over a folder that is
  // already there: libuser refuses to populate it and the call fails. Since the call did not make
  // the folder, the roll-back must leave it and its contents alone.
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 1, 0), -1);
  EXPECT_THAT(rec::event_texts(),
              Contains(ev("error creating /mnt/config/home/carol: Error creating "
                                  "`/mnt/config/home/carol': File exists")));
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(sandbox::read_file("/mnt/config/home/carol/old"), "left from before\n");
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// libuser's default home (/mnt/home/<name> in this sandbox) is not made by a creation without
// a home of its own, so a failed one keeps it: here the folder of an earlier account whose uid
// the new one gets.
TEST_F(CreateTest, RollBackKeepsTheDefaultHomeThatWasThereBefore) {
  const std::string conf = sandbox::read_file("/etc/libuser.conf");
  const std::string from = "LU_HOMEDIRECTORY = /home/%n";
  // Has to be fatal: with npos as the position, the replace below would throw. The replace works
  // on a copy, as conf is const.
  ASSERT_NE(conf.find(from), std::string::npos);
  sandbox::write_file(
      "/etc/libuser.conf",
      std::string(conf).replace(conf.find(from), from.size(), "LU_HOMEDIRECTORY = /mnt/home/%n"));
  ASSERT_EQ(mkdir("/mnt/home", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/home/carol", 0700), 0);
  sandbox::write_file("/mnt/home/carol/old", "left from before\n");
  // The uid is known only once libuser has filled in its defaults, so the folder is given away in
  // this hook, just before the add. Its owner then equals the new account's uid, and a roll-back
  // that went by ownership alone would delete it.
  rec::before("lu_user_add", [](lu_ent* ent) {
    ASSERT_EQ(chown("/mnt/home/carol", lu_ent_get_first_id(ent, LU_UIDNUMBER), 65534), 0);
  });
  // A group that does not exist makes the call fail after the add, which is what sets off the
  // roll-back.
  const char* groups[] = {"ghosts"};
  EXPECT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 0, 0, 0, groups, 1), -1);
  EXPECT_THAT(rec::event_texts(), Contains("%USER-I-DEL: User carol has been removed"));
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(sandbox::read_file("/mnt/home/carol/old"), "left from before\n");
}

// The home file system fills up half-way through the population, before libuser gives the
// folder to the account: the roll-back removes the root-owned remains, and the name can be
// created again.
TEST_F(CreateTest, HalfPopulatedHomeGoesWithTheRollBack) {
  ASSERT_EQ(mkdir("/mnt/config", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/config/home", 0755), 0);
  // The skeleton file of 256 KiB cannot fit into 64 KiB, so the copy breaks off with the folder
  // already made. The mount point has to exist first, hence the two mkdir calls.
  ASSERT_EQ(mount("tmpfs", "/mnt/config/home", "tmpfs", 0, "size=64k,mode=0755"), 0);
  sandbox::write_file("/etc/skel/big", std::string(256 * 1024, 'x'));
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 1, 0), -1);
  EXPECT_THAT(rec::event_texts(),
              Contains(testing::StartsWith(ev("error creating /mnt/config/home/carol: "))));
  EXPECT_THAT(rec::event_texts(), Contains("%USER-I-DEL: User carol has been removed"));
  EXPECT_FALSE(carol_exists());
  EXPECT_FALSE(sandbox::exists("/mnt/config/home/carol"));
  // With the large file gone the same call must succeed. It would fail with "File exists" if the
  // roll-back had left any of the half-made folder.
  ASSERT_EQ(unlink("/etc/skel/big"), 0);
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 1, 0), 0);
  EXPECT_EQ(owner_of("/mnt/config/home/carol/.profile").uid, 1000u);
  // MNT_DETACH takes the mount out of the tree at once, even if something still holds it open.
  EXPECT_EQ(umount2("/mnt/config/home", MNT_DETACH), 0);
}

// A writer that does not take the shadow lock adds an account between libuser's defaults and
// its add (shadow-utils and libuser's own tools take it, and wait: see below). The add fails;
// what it wrote of its own (a shadow line without a passwd line, when the uid was taken) goes,
// and the other account stays whole.
struct Interloper {
  const char* name;
  std::function<void(id_t uid)> write;  // run right before the add
  const char* reason;                   // libuser's, with "%u" for the uid
  const char* survivor;                 // the other writer's account
};

// The lines of an account `name` with `uid`, appended to /etc/passwd and /etc/shadow as an
// editor would, without any lock.
void append_account(const std::string& name, id_t uid) {
  const std::string id = std::to_string(uid);
  sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") + name + ":x:" + id + ":" +
                                         id + "::/home/" + name + ":/bin/sh\n");
  sandbox::write_file("/etc/shadow",
                      sandbox::read_file("/etc/shadow") + name + ":!:19000:0:99999:7:::\n", 0640);
}

class AddRefusedTest : public CreateTest, public ::testing::WithParamInterface<Interloper> {};

TEST_P(AddRefusedTest, RemovesOnlyWhatTheAddWroteItself) {
  const Interloper& c = GetParam();
  id_t uid = 0;
  rec::before("lu_user_add", [&](lu_ent* ent) {
    uid = lu_ent_get_first_id(ent, LU_UIDNUMBER);
    c.write(uid);
  });
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 2, 1, 5), -1);
  std::string reason = c.reason;
  if (const auto at = reason.find("%u"); at != std::string::npos) {
    reason.replace(at, 2, std::to_string(uid));
  }
  EXPECT_THAT(rec::event_texts(), ElementsAre(ev("account creation failed: " + reason)));
  const std::string survivor = sandbox::line_of("/etc/passwd", c.survivor);
  EXPECT_THAT(survivor, HasSubstr(":/bin/sh"));
  EXPECT_EQ(sandbox::shadow_field(c.survivor), "!");
  if (std::string(c.survivor) != "carol") {
    EXPECT_FALSE(carol_exists());
    EXPECT_EQ(sandbox::line_of("/etc/shadow", "carol"), "");
  }
  EXPECT_FALSE(sandbox::exists("/mnt/config/home/carol"));
  EXPECT_FALSE(sandbox::exists(kPriv));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  // Nothing is left in the way of the next creation.
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 2, 1, 5), 0);
  EXPECT_EQ(sandbox::shadow_field("carol"), hash);
}

// The clean-up of a failed add can fail too: the shadow line it wrote stays, and the system log
// says why; nothing else is tried.
TEST_F(CreateTest, CleanUpOfAFailedAddThatFailsSaysSo) {
  rec::before("lu_user_add", [](lu_ent* ent) {
    append_account("carolua", lu_ent_get_first_id(ent, LU_UIDNUMBER));
    rec::arm("lu_user_delete", {.code = lu_error_write});
  });
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 2, 1, 5), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(ev("account creation failed: ID 1000 already in use by carolua")));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("what the failed add of user 'carol' wrote could not be removed: "
                          "error writing to file"));
  EXPECT_EQ(rec::count("lu_user_delete"), 1);
  EXPECT_EQ(sandbox::shadow_field("carol"), "!!");
  EXPECT_FALSE(carol_exists());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, AddRefusedTest,
    ::testing::Values(
        Interloper{"TakesTheUid", [](id_t uid) { append_account("carolua", uid); },
                   "ID %u already in use by carolua", "carolua"},
        Interloper{"TakesTheName", [](id_t) { append_account("carol", 1500); },
                   "entry already present in file", "carol"}),
    [](const auto& info) { return std::string(info.param.name); });

// useradd, started between libuser's choice of a free id and the add that takes it, waits for
// the add under the shadow lock and chooses another id: both accounts are made.
TEST_F(CreateTest, UseraddStartedBeforeTheAddWaitsAndTakesAnotherId) {
  pid_t useradd = -1;
  rec::before("lu_user_add", [&](lu_ent*) {
    useradd = fork();
    if (useradd == 0) {
      execlp("useradd", "useradd", "-l", "-M", "carolua", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Long enough for useradd to reach the lock; whether it did or not, it must not win.
    usleep(100 * 1000);
  });
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 2, 1, 5), 0);
  ASSERT_GT(useradd, 0);
  int status = 0;
  ASSERT_EQ(waitpid(useradd, &status, 0), useradd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"),
            "carol:x:1000:65534::/mnt/config/home/carol:/usr/bin/clish");
  EXPECT_THAT(sandbox::line_of("/etc/passwd", "carolua"), Not(HasSubstr(":1000:")));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

TEST_F(CreateTest, MissingListedGroupGivesTwoEventsStopsAndRollsBack) {
  // The missing group stands in the middle on purpose: staff is joined before the failure and must
  // be left again, while bob must not even be looked up.
  const char* groups[] = {"staff", "ghosts", "bob"};
  EXPECT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 2, 1, 3, groups, 3), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <add_user_to_group> group 'ghosts' does not exist",
                          ev("add user 'carol' to group 'ghosts' failed"),
                          // the roll-back's deletion goes on to a full removal
                          "%USER-I-DEL: User carol has been removed"));
  EXPECT_EQ(rec::count("lu_group_lookup_name(bob)"), 0);
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(members("admin"), "");
  EXPECT_EQ(members("staff"), "alice");
  EXPECT_FALSE(sandbox::exists("/mnt/config/home/carol"));
  // The history survives a roll-back, as the test of the failed privilege append shows. Its
  // absence here therefore means that the groups are joined before the history is written.
  EXPECT_FALSE(sandbox::exists(kHistory));
  EXPECT_FALSE(sandbox::exists(kPriv));
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// A process that still has the UID the new account is given (its old owner's, whose account
// another tool deleted) does not keep the roll-back from deleting what the creation added.
TEST_F(CreateTest, RollBackDeletesTheNewAccountBesideAProcessOfItsUid) {
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), 0);
  const uid_t uid = static_cast<uid_t>(
      std::stoul(sandbox::line_of("/etc/passwd", "carol").substr(std::string("carol:x:").size())));
  ASSERT_EQ(passwd_delete_user("carol"), 0);
  const ProcessAs old_owner(uid);
  ASSERT_GT(old_owner.pid(), 0);
  rec::reset();
  const char* groups[] = {"ghosts"};
  EXPECT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 0, 0, 0, groups, 1), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <add_user_to_group> group 'ghosts' does not exist",
                          ev("add user 'carol' to group 'ghosts' failed"),
                          "%USER-I-DEL: User carol has been removed"));
  EXPECT_FALSE(carol_exists());
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

TEST_F(CreateTest, GroupsCountWithoutGroupsIsAnEqualityCheckAndRollsBack) {
  EXPECT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 0, 0, 0, nullptr, 2), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_add_user_with_groups:456> IS_EQ check failed: "
                          "groups_count > 0 && groups == NULL (1 == 1) !!!"));
  EXPECT_EQ(rec::count("lu_user_add"), 1);
  // admin joined, then left again by the roll-back.
  EXPECT_EQ(rec::count("lu_group_modify(admin)"), 2);
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(members("admin"), "");
}

TEST_F(CreateTest, ZeroGroupsIgnoresTheArrayAndNullEntryIsReportedWithoutCrash) {
  // With a count of 0 the array is not read, so the null entry does no harm. With a count of 1 the
  // entry is reached, reported in the syslog and shown as '(null)' in the event, and dave is
  // rolled back. The reset between the calls keeps their records apart.
  const char* groups[] = {nullptr};
  ASSERT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 0, 0, 0, groups, 0), 0);
  EXPECT_THAT(rec::syslog_texts(), IsEmpty());
  rec::reset();
  EXPECT_EQ(passwd_add_user_with_groups("dave", hash.c_str(), nullptr, 0, 0, 0, groups, 1), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):add_user_to_group:146> PTR_IS_NULL: groupname"));
  EXPECT_THAT(rec::event_texts(), Contains(ev("add user 'dave' to group '(null)' failed")));
  EXPECT_TRUE(sandbox::line_of("/etc/passwd", "dave").empty());
}

TEST_F(CreateTest, AdminListedAgainIsJoinedASecondTime) {
  const char* groups[] = {"admin"};
  ASSERT_EQ(passwd_add_user_with_groups("carol", hash.c_str(), nullptr, 0, 0, 0, groups, 1), 0);
  // Each join looks the group up and writes it; libuser lists the name once.
  EXPECT_EQ(rec::count("lu_group_lookup_name(admin)"), 2);
  EXPECT_EQ(rec::count("lu_group_modify(admin)"), 2);
  EXPECT_EQ(members("admin"), "carol");
}

TEST_F(CreateTest, FailedPrivilegeAppendRollsBackButKeepsTheHistoryEntry) {
  // A directory where the privilege file's lock should be: the append cannot lock the file.
  ASSERT_EQ(mkdir(sandbox::kPrivLock, 0755), 0);
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 2, 0, 5), -1);
  EXPECT_THAT(rec::syslog_texts(),
              Contains("<testhost(4242):passwd_add_user_priv_lvl:236> PTR_IS_NULL: priv_file"));
  EXPECT_THAT(rec::event_texts(), Contains(ev("error add privilegies level for user 'carol'")));
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(sandbox::read_file(kHistory), "carol:1:" + hash + "\n");
}

// Nothing of the call is there before the add: no roll-back runs, so an account of the name
// that another program made meanwhile, and the privilege lines of the name, stay. A level that
// an earlier account of the name left goes only once the new account is added.
TEST_F(CreateTest, MissingDefaultGroupRunsNoRollBack) {
  sandbox::write_file("/etc/group", "root:x:0:\nadmin:x:1000:\n");
  sandbox::write_file("/etc/gshadow", "root:*::\nadmin:!::\n", 0640);
  sandbox::write_file(kPriv, "carol:9\nalice:1\n");
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(ev("error retieving default group id: unknown error")));
  EXPECT_FALSE(carol_exists());
  EXPECT_EQ(sandbox::read_file(kPriv), "carol:9\nalice:1\n");
}

TEST_F(CreateTest, LevelThatAnEarlierAccountOfTheNameLeftGoesOnceTheAccountIsAdded) {
  sandbox::write_file(kPriv, "carol:9\nalice:1\n");
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), 0);
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\n");
}

TEST_F(CreateTest, FailuresAfterTheAddRollTheNewAccountBack) {
  struct Case {
    const char* fault;
    rec::Fault how;
    std::string event;
  };
  const std::vector<Case> cases = {
      {"lu_ent_get_first_id(pw_uid)", {}, ev("created user 'carol' has invalid uid")},
      {"lu_ent_get_first_id(pw_gid)", {.after = "lu_ent_get_first_id(pw_uid)"},
       ev("created user 'carol' has invalid gid")},
      {"lh_dir_create", {.code = EROFS}, ev("error creating base homedir: Read-only file system")},
      {"lu_homedir_populate", {.code = lu_error_write},
       ev("error creating /mnt/config/home/carol: error writing to file")},
      {"lh_dir_chown_recursive", {}, ev("error change ownership for /mnt/config/home/carol homedir content")},
      {"lu_user_setpass", {.code = lu_error_write}, ev("error setting password for user carol: error writing to file")},
      {"lu_group_modify", {.code = lu_error_write}, ev("add user 'carol' to group 'admin' failed")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    sandbox::reset();
    rec::reset();
    rec::arm(c.fault, c.how);
    EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 1, 0), -1);
    EXPECT_THAT(rec::event_texts(), Contains(c.event));
    EXPECT_THAT(rec::event_texts(), Not(Contains("%USER-I-ADD: User carol has been created")));
    EXPECT_FALSE(carol_exists());
    EXPECT_EQ(members("admin"), "");
    // A home this call made goes with the account.
    EXPECT_FALSE(sandbox::exists("/mnt/config/home/carol"));
    EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  }
}

TEST_F(CreateTest, FailuresBeforeTheLookupRunNoRollBack) {
  sandbox::write_file(kPriv, "carol:9\n");
  rec::arm("lu_start");
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), -1);
  rec::arm("lu_ent_new", {.nth = 2});
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(ev("libuser initializing error: generic error")));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_add_user_with_groups:342> PTR_IS_NULL: group_ent"));
  EXPECT_EQ(sandbox::read_file(kPriv), "carol:9\n");
}

TEST_F(CreateTest, LookupThatFailsWithAnErrorStopsWithoutRollBackOrAbort) {
  sandbox::write_file(kPriv, "carol:9\n");
  // A lookup that fails with an error is not the same as a name that is not found. Taken for "not
  // found", it would lead on to adding the account, so the count for nogroup must stay 0.
  rec::arm("lu_user_lookup_name", {.code = lu_error_open});
  EXPECT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 0, 0, 0), -1);
  EXPECT_THAT(rec::event_texts(), ElementsAre(ev("account creation failed: error opening file")));
  EXPECT_EQ(rec::count("lu_group_lookup_name(nogroup)"), 0);
  EXPECT_EQ(sandbox::read_file(kPriv), "carol:9\n");
}

TEST_F(CreateTest, ExistingAccountIsNeverDeletedByAFailure) {
  // Joining admin comes after the password is set, so this fails late in the update. Even then
  // alice must stay, because the call did not add her.
  rec::arm("lu_group_modify", {.code = lu_error_write});
  EXPECT_EQ(passwd_add_user("alice", hash.c_str(), nullptr, 0, 0, 0), -1);
  EXPECT_FALSE(sandbox::line_of("/etc/passwd", "alice").empty());
  EXPECT_EQ(rec::count("lu_user_delete"), 0);
}

TEST_F(CreateTest, NullArgumentsAreReportedAtSite313) {
  // Both pointers are null here but only the username is reported: the checks run in order and
  // stop at the first. The second call then reaches the check of the hash, and neither opens
  // libuser.
  EXPECT_EQ(passwd_add_user(nullptr, nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_EQ(passwd_add_user("carol", nullptr, nullptr, 0, 0, 0), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_add_user_with_groups:313> PTR_IS_NULL: username",
                          "<testhost(4242):passwd_add_user_with_groups:313> PTR_IS_NULL: encrypted"));
  EXPECT_EQ(rec::count("lu_start"), 0);
}

// Names creation refuses before anything else, for a new account and for one that exists
// already (made by a tool that takes any name): a home path outside the base folder, a field or
// a member too many in the account files, a name that reads as another or as an option. Nothing
// is opened, no file changes, and the event shows each control character as \xNN.
struct RefusedName {
  // can_exist is false for the empty name and for those with a colon or a line feed, since these
  // would break up the account line itself; such names are tried only as new accounts.
  const char* label;
  const char* name;
  const char* shown;  // as the event shows it
  bool can_exist;     // whether an account file line can hold it at all
  // GoogleTest uses this to print the parameter. Without it a failure would show the raw bytes of
  // the struct.
  friend void PrintTo(const RefusedName& r, std::ostream* os) { *os << r.label; }
};

struct CreateRefusedNameTest : CreateTest, ::testing::WithParamInterface<RefusedName> {
  // The account files, the history, the privilege file and the owner of the history folder.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* path :
         {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow", kHistory, kPriv}) {
      out.push_back(sandbox::exists(path) ? sandbox::read_file(path) : "(none)");
    }
    const Owner folder = owner_of(sandbox::kHistoryFolder);
    out.push_back(std::to_string(folder.uid) + ":" + std::to_string(folder.gid));
    return out;
  }
};

TEST_P(CreateRefusedNameTest, IsRefusedBeforeAnythingForNewAndExistingAccounts) {
  const RefusedName& r = GetParam();
  for (const bool existing : {false, true}) {
    if (existing && !r.can_exist) continue;
    SCOPED_TRACE(existing ? "existing account" : "new account");
    sandbox::reset();
    sandbox::write_file(kHistory, "alice:1:$1$a1$A1\n", 0600);
    sandbox::write_file(kPriv, "alice:3\n");
    if (existing) {
      // Written straight into the file, because the tools that add accounts may refuse such a
      // name. The shadow line goes with it, so that the account is complete and a refusal can only
      // be due to its name.
      sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") + r.name +
                                             ":x:1003:1003::/home/other:/bin/sh\n");
      sandbox::set_shadow_line(
          r.name, std::string(r.name) + ":" + sandbox::kBobHash + ":19000:0:99999:7:::");
    }
    // The state is taken and the record cleared after the preparation, so both describe the call
    // alone.
    const std::vector<std::string> before = state();
    rec::reset();

    EXPECT_EQ(passwd_add_user(r.name, hash.c_str(), "/bin/sh", 5, 1, 3), -1);
    EXPECT_THAT(rec::event_texts(),
                ElementsAre(ev(std::string("invalid user name '") + r.shown + "'")));
    EXPECT_THAT(rec::syslog_texts(), IsEmpty());
    // Not even the libuser context may be opened, which puts the check of the name ahead of all
    // lookups.
    EXPECT_EQ(rec::count("lu_start"), 0);
    EXPECT_EQ(state(), before);
    EXPECT_FALSE(sandbox::exists("/mnt/config/home"));
  }
}

const std::string kLongName(4080, 'n');

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Names, CreateRefusedNameTest,
    ::testing::Values(
        RefusedName{"Empty", "", "", false},
        RefusedName{"Dot", ".", ".", true},
        RefusedName{"DotDot", "..", "..", true},
        // The reproduction: the home steps gave the history folder and its file to the account.
        RefusedName{"IntoTheHistoryFolder", "../../net_fs/mnt/config/etc",
                    "../../net_fs/mnt/config/etc", true},
        RefusedName{"Slash", "ops/admin", "ops/admin", true},
        RefusedName{"LeadingDash", "-rf", "-rf", true},
        // libuser's defaults would expand it: "%daad" became the account "20811aad".
        RefusedName{"PercentSign", "%daad", "%daad", true},
        RefusedName{"Colon", "alice:x", "alice:x", false},
        RefusedName{"Comma", "a,b", "a,b", true},
        RefusedName{"Space", "a b", "a b", true},
        RefusedName{"LeadingSpace", " root", " root", true},
        RefusedName{"Tab", "a\tb", "a\\x09b", true},
        RefusedName{"LineFeed", "a\nroot", "a\\x0aroot", false},
        RefusedName{"CarriageReturn", "ab\r", "ab\\x0d", true},
        RefusedName{"ControlCharacter", "a\x01z", "a\\x01z", true},
        RefusedName{"Delete", "a\x7f", "a\\x7f", true},
        // The NIS-compatible lines of the account files, not accounts.
        RefusedName{"LeadingPlus", "+", "+", true},
        RefusedName{"LeadingPlusName", "+ops", "+ops", true},
        // The tools that take a name or a uid would read it as the uid.
        RefusedName{"AllDigits", "1001", "1001", true},
        // Its home path would not fit the path's buffer, and a cut one names another folder.
        RefusedName{"HomePathTooLong", kLongName.c_str(), kLongName.c_str(), false}),
    [](const auto& info) { return std::string(info.param.label); });
// clang-format on

}  // namespace
