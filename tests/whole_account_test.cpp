// SPDX-License-Identifier: LGPL-2.1-or-later
// Half accounts, as a call killed between two of libuser's files (or another program) leaves
// them: every operation looks at what a name has first, and completes or removes the half,
// never writing a hash into /etc/passwd. Also: memberships and a level that outlive an account,
// and the lock files that a call killed before the last boot leaves.
#include <crypt.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libuser/error.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"
#include "shadow_lock.hpp"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::_;

namespace {

constexpr char kPassword[] = "op1-password";
constexpr char kOldHash[] = "$1$oldsalt$Jm9OyYXHdVXXrV5N6fH2x/";
using sandbox::kPriv;

const std::string& hash() {
  static const std::string h = crypt(kPassword, "$6$op1saltop1salt$");
  return h;
}

std::string error(const std::string& function, const std::string& text) {
  return "%USER-E-ERR: <" + function + "> " + text;
}

void append(const std::string& path, const std::string& line, mode_t mode) {
  sandbox::write_file(path, sandbox::read_file(path) + line + "\n", mode);
}

// What a creation killed between its two lines leaves: the passwd line alone.
void passwd_line_only() {
  append("/etc/passwd", "op1:x:1000:65534::/mnt/config/home/op1:/usr/bin/clish", 0644);
}

// A passwd line alone that holds the password itself, as another tool may write it.
void passwd_line_with(const std::string& field) {
  append("/etc/passwd", "op1:" + field + ":1000:65534::/mnt/config/home/op1:/usr/bin/clish", 0644);
}

// What a deletion killed between its two lines leaves: the shadow line alone, with its hash.
void shadow_line_only() {
  append("/etc/shadow", std::string("op1:") + kOldHash + ":19000:0:99999:7:::", 0640);
}

struct HalfCase {
  const char* name;
  std::function<void()> lay_down;
  std::function<int()> call;
  int result;
  std::vector<std::string> events;
  // The shadow line's password field afterwards; "" for no shadow line at all.
  std::string shadow_field;
  // Whether shadow-utils finds the files consistent afterwards (a shadow line alone that an
  // operation other than creation and deletion met stays, as it is no account of theirs).
  bool consistent;
  friend void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.name; }
};

class HalfAccountTest : public SandboxTest, public ::testing::WithParamInterface<HalfCase> {};

TEST_P(HalfAccountTest, EveryOperationCompletesOrRemovesTheHalfAndNeverWritesAHashIntoPasswd) {
  const HalfCase& c = GetParam();
  c.lay_down();
  rec::reset();
  EXPECT_EQ(c.call(), c.result);
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(c.events));
  EXPECT_EQ(sandbox::shadow_field("op1"), c.shadow_field);
  const std::string passwd = sandbox::line_of("/etc/passwd", "op1");
  if (!passwd.empty()) {
    EXPECT_EQ(passwd.substr(0, 6), "op1:x:") << passwd;
    EXPECT_NE(c.shadow_field, "") << "a passwd line without a shadow line stayed";
  }
  if (c.consistent) {
    EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
  }
  if (c.shadow_field == hash()) {
    EXPECT_EQ(passwd_validate_password("op1", kPassword), 1);
  }
}

const char kCreated[] = "%USER-I-ADD: User op1 has been created";
const char kRemoved[] = "%USER-I-DEL: User op1 has been removed";
const char kChanged[] = "%USER-I-INFO: Password for user op1 has been changed.";

INSTANTIATE_TEST_SUITE_P(
    Halves, HalfAccountTest,
    ::testing::Values(
        // A passwd line alone gets its shadow line before anything is written.
        HalfCase{"CreationCompletesAPasswdLine", passwd_line_only,
                 [] { return passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0); }, 0,
                 {kCreated}, hash(), true},
        HalfCase{"PasswordCompletesAPasswdLine", passwd_line_only,
                 [] { return passwd_set_user_password("op1", hash().c_str(), 0); }, 0,
                 {kChanged}, hash(), true},
        HalfCase{"LockCompletesAPasswdLine", passwd_line_only,
                 [] { return passwd_user_lock("op1"); }, 0, {}, "!!", true},
        HalfCase{"AgingCompletesAPasswdLine", passwd_line_only,
                 [] { return passwd_set_lifetime_password("op1", 30); }, 0, {}, "!!", true},
        // Completed, then refused as libuser refuses to unlock an account without a password.
        HalfCase{"UnlockCompletesAPasswdLine", passwd_line_only,
                 [] { return passwd_user_unlock("op1"); }, -1,
                 {error("user_set_lock", "user 'op1' could not be unlocked: unlocking would make the password field empty")}, "!!", true},
        // A password in a passwd line alone moves to the new shadow line, where the operation
        // works on it: locked there, pam_unix finds no password in /etc/passwd to log in with.
        HalfCase{"LockTakesOverTheHashOfAPasswdLine", [] { passwd_line_with(kOldHash); },
                 [] { return passwd_user_lock("op1"); }, 0, {}, std::string("!!") + kOldHash,
                 true},
        // libuser leaves a field this short unlocked, and says it locked it: judged, as for a
        // whole account, on the shadow line that the mend added.
        HalfCase{"LockLeftUnappliedToTheHashTakenOverIsAFailure",
                 [] { passwd_line_with("$1$old$O"); }, [] { return passwd_user_lock("op1"); },
                 -1,
                 {error("user_set_lock",
                        "user 'op1' could not be locked: the password field was left unlocked")},
                 "$1$old$O", true},
        HalfCase{"UnlockTakesOverTheLockedHashOfAPasswdLine",
                 [] { passwd_line_with(std::string("!!") + kOldHash); },
                 [] { return passwd_user_unlock("op1"); }, 0, {}, kOldHash, true},
        HalfCase{"AgingTakesOverTheHashOfAPasswdLine", [] { passwd_line_with(kOldHash); },
                 [] { return passwd_set_lifetime_password("op1", 30); }, 0, {}, kOldHash, true},
        // A shadow line alone is no account: creation and deletion remove it.
        HalfCase{"CreationRemovesAShadowLine", shadow_line_only,
                 [] { return passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0); }, 0,
                 {kCreated}, hash(), true},
        HalfCase{"DeletionRemovesAShadowLine", shadow_line_only,
                 [] { return passwd_delete_user("op1"); }, 0, {kRemoved}, "", true},
        HalfCase{"PasswordRefusesAShadowLine", shadow_line_only,
                 [] { return passwd_set_user_password("op1", hash().c_str(), 0); }, -1,
                 {error("passwd_set_user_password", "user 'op1' does not exist")}, kOldHash,
                 false},
        HalfCase{"LockRefusesAShadowLine", shadow_line_only,
                 [] { return passwd_user_lock("op1"); }, -1,
                 {error("user_set_lock", "user 'op1' does not exist")}, kOldHash, false},
        HalfCase{"AgingRefusesAShadowLine", shadow_line_only,
                 [] { return passwd_set_lifetime_password("op1", 30); }, -1,
                 {error("passwd_set_last_change_lifetime_password", "user 'op1' does not exist")},
                 kOldHash, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines of the name that libuser and the C library read apart, as another tool may leave them:
// libuser takes the line that is no whole entry for the account's (or stops at it), logins read
// the entry after it, or none. Every operation refuses them before anything changes, so that
// none reports done what logins do not see.
struct ApartCase {
  const char* name;
  std::function<void()> lay_down;
  std::function<int()> call;
  std::string event;
  friend void PrintTo(const ApartCase& c, std::ostream* os) { *os << c.name; }
};

class LinesReadApartTest : public SandboxTest, public ::testing::WithParamInterface<ApartCase> {};

TEST_P(LinesReadApartTest, AreRefusedBeforeAnythingChanges) {
  const ApartCase& c = GetParam();
  ASSERT_EQ(passwd_add_user("op2", hash().c_str(), nullptr, 0, 0, 4), 0);
  c.lay_down();
  const char* const files[] = {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow", kPriv};
  std::vector<std::string> before;
  for (const char* file : files) before.push_back(sandbox::read_file(file));
  rec::reset();
  EXPECT_EQ(c.call(), -1);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_DATABASE);
  EXPECT_THAT(rec::event_texts(), ElementsAre(c.event));
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(sandbox::read_file(files[i]), before[i]) << files[i];
}

void shadow_line_first(const std::string& line) {
  sandbox::write_file("/etc/shadow", line + "\n" + sandbox::read_file("/etc/shadow"), 0640);
}

INSTANTIATE_TEST_SUITE_P(
    Apart, LinesReadApartTest,
    ::testing::Values(
        ApartCase{"CreationBesideAShadowLineOfTheNameAlone", [] { shadow_line_first("op1"); },
                  [] { return passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0); },
                  error("passwd_add_user_with_groups",
                        "user 'op1' has a line in /etc/shadow that is no whole entry")},
        ApartCase{"CreationOverAPasswdLineWhoseGroupIdIsNoNumber",
                  [] { append("/etc/passwd", "op1:x:1000:10v1::/home/op1:/bin/sh", 0644); },
                  [] { return passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0); },
                  error("passwd_add_user_with_groups",
                        "user 'op1' has a line in /etc/passwd that is no whole entry")},
        ApartCase{"DeletionOfAnAccountWithABrokenShadowLineBeforeItsEntry",
                  [] { shadow_line_first("op2:x:1"); },
                  [] { return passwd_delete_user("op2"); },
                  error("passwd_delete_user",
                        "user 'op2' has a line in /etc/shadow that is no whole entry")},
        ApartCase{"DeletionOfAnAccountWithASecondPasswdLineOfEightFields",
                  [] { append("/etc/passwd", "op2:x:1001:65534::/home/op2:/bin/sh:", 0644); },
                  [] { return passwd_delete_user("op2"); },
                  error("passwd_delete_user",
                        "user 'op2' has a line in /etc/passwd that is no whole entry")},
        // The lock's mend would add a shadow line to a passwd line that libuser does not read.
        ApartCase{"LockOfAPasswdLineOfThreeFields",
                  [] { append("/etc/passwd", "op1::19001", 0644); },
                  [] { return passwd_user_lock("op1"); },
                  error("user_set_lock",
                        "user 'op1' has a line in /etc/passwd that is no whole entry")},
        ApartCase{"AgingOfAShadowLineOfTenFields",
                  [] {
                    sandbox::set_shadow_line("op2", sandbox::line_of("/etc/shadow", "op2") + ":");
                  },
                  [] { return passwd_set_lifetime_password("op2", 30); },
                  error("passwd_set_last_change_lifetime_password",
                        "user 'op2' has a line in /etc/shadow that is no whole entry")},
        ApartCase{"PasswordBesideASecondShadowLineOfTheName",
                  [] { append("/etc/shadow", "op2:x", 0640); },
                  [] { return passwd_set_user_password("op2", hash().c_str(), 0); },
                  error("passwd_set_user_password",
                        "user 'op2' has a line in /etc/shadow that is no whole entry")}),
    [](const auto& info) { return std::string(info.param.name); });

struct WholeAccountTest : SandboxTest {};

// An account that another tool made with its password in /etc/passwd: the new hash goes to the
// shadow line, and the passwd line gets the shadow marker, so that the new password is the one
// that opens it.
TEST_F(WholeAccountTest, PasswordOfAnAccountWithAHashInPasswdGoesToShadowAndTheMarkerToPasswd) {
  sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") +
                                         "op1:" + kOldHash + ":1000:65534::/home/op1:/bin/sh\n");
  append("/etc/shadow", "op1:!:19000:0:99999:7:::", 0640);
  ASSERT_EQ(passwd_set_user_password("op1", hash().c_str(), 0), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "op1"), "op1:x:1000:65534::/home/op1:/bin/sh");
  EXPECT_EQ(sandbox::shadow_field("op1"), hash());
  EXPECT_EQ(passwd_validate_password("op1", kPassword), 1);
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// The same beside a shadow line: locked, the account has no password left in /etc/passwd that
// pam_unix would take in place of the shadow line's.
TEST_F(WholeAccountTest, LockOfAnAccountWithAHashInPasswdLeavesTheMarkerThere) {
  sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") +
                                         "op1:" + kOldHash + ":1000:65534::/home/op1:/bin/sh\n");
  append("/etc/shadow", "op1:" + hash() + ":19000:0:99999:7:::", 0640);
  ASSERT_EQ(passwd_user_lock("op1"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "op1"), "op1:x:1000:65534::/home/op1:/bin/sh");
  EXPECT_EQ(sandbox::shadow_field("op1"), "!!" + hash());
  EXPECT_EQ(passwd_validate_password("op1", kPassword), -3);  // locked
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// A hash libuser would refuse is refused with libuser's words, and never shows in a log.
TEST_F(WholeAccountTest, HashWithAColonIsRefusedWithoutBeingLogged) {
  EXPECT_EQ(passwd_set_user_password("alice", "$6$salt$secret:part", 0), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(error("passwd_set_user_password",
                                "error setting password for user 'alice': `:' and `\\x5cn' not "
                                "allowed in encrypted password")));
  EXPECT_EQ(sandbox::shadow_field("alice"), sandbox::kAliceHash);
}

TEST_F(WholeAccountTest, ShadowLineThatCannotBeAddedStopsBeforeAnythingIsWritten) {
  passwd_line_only();
  const std::string passwd = sandbox::read_file("/etc/passwd");
  rec::arm("lu_user_add", {.code = lu_error_write});
  EXPECT_EQ(passwd_set_user_password("op1", hash().c_str(), 0), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(error("passwd_set_user_password",
                                "user 'op1' has no shadow entry, and none could be added: error "
                                "writing to file")));
  EXPECT_EQ(sandbox::read_file("/etc/passwd"), passwd);
  EXPECT_EQ(sandbox::line_of("/etc/shadow", "op1"), "");
}

// A deletion killed between /etc/group and /etc/gshadow leaves the name in gshadow's list
// alone; the next deletion takes it out there too, and a new account of the name has none of
// the old one's memberships.
TEST_F(WholeAccountTest, DeletionTakesTheNameOutOfGshadowListsThatGroupDoesNotShow) {
  sandbox::write_file("/etc/gshadow",
                      "root:*::\nstaff:!::alice,bob\nnogroup:*::\nadmin:!:bob:\nalice:!::\n"
                      "bob:!::\n",
                      0640);
  ASSERT_EQ(passwd_delete_user("bob"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::");
  ASSERT_EQ(passwd_add_user("bob", hash().c_str(), nullptr, 0, 0, 0), 0);
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::bob");
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice");
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// Member lists that another tool wrote in a form libuser and the C library read apart. A name
// after white space is the name to a login, and goes; one in a line that libuser does not reach
// by the group's name stops the deletion with the account in place, said.
struct ListCase {
  const char* name;
  std::string group;    // /etc/group
  std::string gshadow;  // /etc/gshadow
  int result;
  std::vector<std::string> events;
  std::string group_after;    // /etc/group afterwards
  std::string gshadow_after;  // /etc/gshadow afterwards
  friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class MemberListTest : public SandboxTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(MemberListTest, DeletionTakesOutWhatLoginsReadOrFailsWithTheAccountInPlace) {
  const ListCase& c = GetParam();
  sandbox::write_file("/etc/group", c.group, 0644);
  sandbox::write_file("/etc/gshadow", c.gshadow, 0640);
  EXPECT_EQ(passwd_delete_user("alice"), c.result);
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(c.events));
  EXPECT_EQ(sandbox::read_file("/etc/group"), c.group_after);
  EXPECT_EQ(sandbox::read_file("/etc/gshadow"), c.gshadow_after);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "alice").empty(), c.result == 0);
}

const char kGroupsBase[] = "root:x:0:\nalice:x:1001:\nbob:x:1002:\n";
const char kGshadowBase[] = "root:*::\nalice:!::\nbob:!::\n";

INSTANTIATE_TEST_SUITE_P(
    Lists, MemberListTest,
    ::testing::Values(
        ListCase{"NameAfterWhiteSpace", std::string(kGroupsBase) + "staff:x:50:bob, alice\n",
                 std::string(kGshadowBase) + "staff:!::bob,\talice\n", 0,
                 {"%USER-I-DEL: User alice has been removed"},
                 std::string(kGroupsBase) + "staff:x:50:bob\n",
                 std::string(kGshadowBase) + "staff:!::bob\n"},
        ListCase{"SecondLineOfAGroup",
                 std::string(kGroupsBase) + "staff:x:50:\nstaff:x:51:alice\n",
                 std::string(kGshadowBase) + "staff:!::\n", -1,
                 {error("passwd_delete_user",
                        "can't delete user 'alice' from group 'staff': another line of the group "
                        "lists the user, which libuser does not reach")},
                 std::string(kGroupsBase) + "staff:x:50:\nstaff:x:51:alice\n",
                 std::string(kGshadowBase) + "staff:!::\n"},
        ListCase{"LineWithoutAName", std::string(kGroupsBase) + ":x:52:alice\n",
                 kGshadowBase, -1,
                 {error("passwd_delete_user",
                        "can't delete user 'alice' from group with gid '52': libuser cannot "
                        "write a group without a name")},
                 std::string(kGroupsBase) + ":x:52:alice\n", kGshadowBase}),
    [](const auto& info) { return std::string(info.param.name); });

// Member lists of a group that differ between the two files (bob in /etc/group alone, root in
// /etc/gshadow alone: another program cut off between them). libuser's lookup of the group takes
// gshadow's list and writes it into both, which would take bob out of /etc/group and put root
// in; the operations keep /etc/group's list, where logins read memberships, in both files.
struct DifferCase {
  const char* name;
  std::function<int()> call;
  std::string members;  // staff's members in both files afterwards
  friend void PrintTo(const DifferCase& c, std::ostream* os) { *os << c.name; }
};

class DifferingListsTest : public SandboxTest, public ::testing::WithParamInterface<DifferCase> {};

// `text` with the line of `name` replaced by `line`.
std::string replace_line(const std::string& text, const std::string& name,
                         const std::string& line) {
  const size_t at = text.find("\n" + name + ":") + 1;
  std::string out = text;
  out.replace(at, text.find('\n', at) - at, line);
  return out;
}

TEST_P(DifferingListsTest, KeepTheMembersOfEtcGroup) {
  const DifferCase& c = GetParam();
  const std::string group = sandbox::read_file("/etc/group");
  const std::string gshadow = sandbox::read_file("/etc/gshadow");
  sandbox::write_file("/etc/group", replace_line(group, "staff", "staff:x:50:alice,bob"), 0644);
  sandbox::write_file("/etc/gshadow",
                      replace_line(gshadow, "staff", "staff:!::alice,root"), 0640);
  ASSERT_EQ(c.call(), 0);
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:" + c.members);
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::" + c.members);
}

const char* const kStaffOnly[] = {"staff"};

INSTANTIATE_TEST_SUITE_P(
    Differ, DifferingListsTest,
    ::testing::Values(
        DifferCase{"GroupAddition", [] { return passwd_add_user_to_group("nobody", "staff"); },
                   "alice,bob,nobody"},
        DifferCase{"Creation",
                   [] {
                     return passwd_add_user_with_groups("op1", hash().c_str(), nullptr, 0, 0, 0,
                                                        kStaffOnly, 1);
                   },
                   "alice,bob,op1"},
        DifferCase{"Deletion", [] { return passwd_delete_user("alice"); }, "bob"}),
    [](const auto& info) { return std::string(info.param.name); });

// libuser's query of a deletion's groups returns the account's own group too, and writes it back.
TEST_F(DifferingListsTest, DeletionKeepsTheMembersOfTheAccountsOwnGroup) {
  sandbox::write_file("/etc/group",
                      replace_line(sandbox::read_file("/etc/group"), "alice", "alice:x:1001:bob"),
                      0644);
  ASSERT_EQ(passwd_delete_user("alice"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/group", "alice"), "alice:x:1001:bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "alice"), "alice:!::bob");
}

// A level the rewrite refuses to remove (a blank line in the file) is said, and the deletion's
// result tells it; a new account of the name never starts with that level.
TEST_F(WholeAccountTest, LevelThatCannotBeRemovedFailsTheDeletionAndNeverPassesToANewAccount) {
  ASSERT_EQ(passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 6), 0);
  sandbox::write_file(kPriv, sandbox::read_file(kPriv) + "\n");
  rec::reset();
  EXPECT_EQ(passwd_delete_user("op1"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(error("passwd_delete_user",
                                "error removing the privilege level of user 'op1'")));
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "op1"), "");
  EXPECT_EQ(sandbox::read_file(kPriv), "op1:6\n\n");

  // The level goes once the account is added; the creation fails, and its roll-back, which
  // cannot remove the level either, says so too.
  rec::reset();
  EXPECT_EQ(passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(error("passwd_add_user_with_groups",
                                "error removing the privilege level of user 'op1'"),
                          error("passwd_delete_user",
                                "error removing the privilege level of user 'op1'")));
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "op1"), "");

  // Once the file is mended, the new account starts without a level.
  sandbox::write_file(kPriv, "op1:6\n");
  ASSERT_EQ(passwd_add_user("op1", hash().c_str(), nullptr, 0, 0, 0), 0);
  EXPECT_FALSE(sandbox::exists(kPriv));
}

// When the system started, from /proc/stat.
// libuser's lock file of /etc/shadow, written at `when`.
void shadow_lock_at(time_t when) { ASSERT_TRUE(shadow_lock::libuser_lock_at(when)); }

TEST_F(WholeAccountTest, LockFileFromBeforeTheBootIsRemovedWithALogLine) {
  shadow_lock_at(shadow_lock::boot_time() - 60);
  sandbox::write_file("/etc/shadow.lock.Xy12Za", "4711", 0600);
  sandbox::write_file("/etc/shadow+", "half a file", 0600);
  EXPECT_EQ(passwd_set_lifetime_password("alice", 30), 0);
  EXPECT_FALSE(sandbox::exists("/etc/shadow.lock"));
  EXPECT_FALSE(sandbox::exists("/etc/shadow.lock.Xy12Za"));
  EXPECT_FALSE(sandbox::exists("/etc/shadow+"));
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{4, "removed /etc/shadow.lock, a lock left from before the "
                                       "system started"},
                          // The leftovers go in the order the folder lists them.
                          _, _));
  const auto lines = rec::syslog_lines();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_THAT(std::vector<rec::Line>(lines.begin() + 1, lines.end()),
              UnorderedElementsAre(rec::Line{4, "removed /etc/shadow.lock.Xy12Za, left by a "
                                                "writer of the account files that was killed"},
                                   rec::Line{4, "removed /etc/shadow+, left by a writer of the "
                                                "account files that was killed"}));
  EXPECT_EQ(sandbox::shadow_field("alice", 4), "30");
}

// One written since the boot is libuser's to judge: process 1 is alive, so it holds the lock.
TEST_F(WholeAccountTest, LockFileWrittenSinceTheBootIsLeftToLibuser) {
  shadow_lock_at(time(nullptr));
  EXPECT_EQ(passwd_set_lifetime_password("alice", 30), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(error("passwd_set_last_change_lifetime_password",
                                "failed to modify aging information for alice: The lock "
                                "/etc/shadow.lock is held by process 1")));
  EXPECT_TRUE(sandbox::exists("/etc/shadow.lock"));
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

}  // namespace
