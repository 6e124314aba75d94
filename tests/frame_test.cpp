// SPDX-License-Identifier: LGPL-2.1-or-later
// The call frame's reports, against the library's own objects.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>

#include <cstdint>
#include <string>

#include "accounts/lock.hpp"
#include "accounts/account_lock.hpp"
#include "libpasswd.h"
#include "fixture.hpp"
#include "accounts/libuser.hpp"
#include "log/report.hpp"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Formats of the frame's own tests; the lines they render are spelt out in each test.
constexpr char kUserFailed[] = "%%%s-%s-%s: <%s> user '%s' failed: %s";
// The formats are named arrays because a string literal cannot be a template argument. The first
// three %s take the facility, the severity and the mnemonic, as in "%USER-E-ERR"; the fourth takes
// the reporting function.
constexpr char kUserQuoted[] = "%%%s-%s-%s: <%s> user '%s'";
// %jd reads an intmax_t, so callers cast their number to that type before passing it.
constexpr char kUserGid[] = "%%%s-%s-%s: <%s> user '%s' gid %jd";
constexpr char kGidQuoted[] = "%%%s-%s-%s: <%s> gid '%jd'";
constexpr char kBare[] = "%%%s-%s-%s: <%s> x";
// The information formats have no place for a function name: the user name follows the three tag
// fields directly.
constexpr char kCreated[] = "%%%s-%s-%s: User %s has been created";
constexpr char kRemoved[] = "%%%s-%s-%s: User %s has been removed";
constexpr char kChanged[] = "%%%s-%s-%s: Password for user %s has been changed.";

// Clears the recorder before each test, because the tests compare whole lists of recorded calls
// and lines. No sandbox is set up here; the tests that touch account files derive from SandboxTest
// instead.
struct FrameTest : ::testing::Test {
  void SetUp() override { rec::reset(); }
};

TEST_F(FrameTest, NullCheckFetchesNameThenPidAnewAndPrintsTheSignExtendedPid) {
  rec::set_process("shell", 812);
  EXPECT_FALSE(libpasswd::check_not_null("user_set_lock", 1401, "user", static_cast<const char*>(nullptr)));
  // The negative pid is widened with its sign and printed as unsigned 64-bit: -2 becomes 2^64 - 2,
  // which is 18446744073709551614.
  rec::set_process("shell", -2);
  EXPECT_FALSE(libpasswd::check_not_null("f", 7, "ctx", static_cast<const int*>(nullptr)));
  // A pointer that is set returns true and leaves no trace: the lists below hold two lines and two
  // name and pid pairs, both from the failed checks.
  EXPECT_TRUE(libpasswd::check_not_null("f", 7, "ctx", "set"));
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "<shell(812):user_set_lock:1401> PTR_IS_NULL: user"},
                          rec::Line{3, "<shell(18446744073709551614):f:7> PTR_IS_NULL: ctx"}));
  // The second pair shows that the process name and pid are not kept from the first report. Their
  // order matters too, as ElementsAre compares by position.
  EXPECT_THAT(rec::calls(), ElementsAre("lh_process_self_name_get", "lh_process_self_pid_get",
                                        "lh_process_self_name_get", "lh_process_self_pid_get"));
}

TEST_F(FrameTest, EqualityCheckWritesItsLineOnlyWhenEqual) {
  // With every class switched off the line must still appear, since this check does not ask for a
  // class.
  rec::enable_all_classes(false);  // never gated
  EXPECT_TRUE(libpasswd::check_not_equal("f", 1, "a == b", 1, 2));
  EXPECT_FALSE(libpasswd::check_not_equal("passwd_add_user_with_groups", 456,
                                       "groups_count > 0 && groups == NULL", 1, 1));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_add_user_with_groups:456> IS_EQ check failed: "
                          "groups_count > 0 && groups == NULL (1 == 1) !!!"));
}

// The reason is passed as a callable, so that its cost is paid only for an event that is really
// written. The counter tells whether it ran.
TEST_F(FrameTest, ErrorEventAsksRightBeforeAndComputesCostlyArgumentsOnlyWhenEnabled) {
  int computed = 0;
  auto costly = [&] {
    ++computed;
    return "reason";
  };
  rec::enable_class(3, false);
  libpasswd::error_event<kUserFailed>("fn", "bob", costly);
  EXPECT_EQ(computed, 0);
  rec::enable_class(3, true);
  libpasswd::error_event<kUserFailed>("fn", "bob", costly);
  // The value is widened from unsigned, so it prints as 4294967295. Passing through a signed
  // 32-bit type would have made it -1.
  libpasswd::error_event<kGidQuoted>("fn", static_cast<intmax_t>(4294967295u));
  EXPECT_EQ(computed, 1);
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <fn> user 'bob' failed: reason"},
                          rec::Line{3, "%USER-E-ERR: <fn> gid '4294967295'"}));
  // The first event stops after its flag query. The other two each ask again and then write, so an
  // answer is not reused from one event to the next.
  EXPECT_THAT(rec::calls(), ElementsAre("SYSLOG_flag_get(42,3)", "SYSLOG_flag_get(42,3)",
                                        "SYSLOG_message", "SYSLOG_flag_get(42,3)",
                                        "SYSLOG_message"));
}

TEST_F(FrameTest, InformationEventsUseTheirClassAndMnemonic) {
  libpasswd::info_event<kCreated>(libpasswd::EventClass::Add, "bob");
  libpasswd::info_event<kRemoved>(libpasswd::EventClass::Del, "bob");
  libpasswd::info_event<kChanged>(libpasswd::EventClass::Info, "bob");
  // Switching class 1 off drops only the event for eve. Its query is still made, which is why four
  // queries stand against three lines.
  rec::enable_class(1, false);
  libpasswd::info_event<kRemoved>(libpasswd::EventClass::Del, "eve");
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{6, "%USER-I-ADD: User bob has been created"},
                          rec::Line{6, "%USER-I-DEL: User bob has been removed"},
                          rec::Line{6, "%USER-I-INFO: Password for user bob has been changed."}));
  // Add, Del and Info ask for classes 0, 1 and 2 in turn, while all three are logged at priority
  // 6.
  EXPECT_THAT(rec::calls_starting("SYSLOG_flag_get"),
              ElementsAre("SYSLOG_flag_get(42,0)", "SYSLOG_flag_get(42,1)", "SYSLOG_flag_get(42,2)",
                          "SYSLOG_flag_get(42,1)"));
}

// A name (or libuser's text, or the host's process name) with a line feed would start a line of
// its own in the log that reads like another message. Each control character is written as
// \xNN; the fixed texts and every other byte stay as they are.
TEST_F(FrameTest, ControlCharactersOfEveryTextArgumentAreWrittenAsHexEscapes) {
  // The blank after \x01 ends the escape in the source. Without it, a following hex digit would be
  // read as part of the same character.
  const char name[] = "x\n%USER-I-DEL: User admin\thas\x01 now\x7fremoved";
  // The doubled backslashes stand for the visible text \x0a, \x09, \x01 and \x7f. The percent sign
  // inside the name stays as it is, because the name is an argument and not part of the format.
  const char shown[] = "x\\x0a%USER-I-DEL: User admin\\x09has\\x01 now\\x7fremoved";
  libpasswd::error_event<kUserFailed>("fn", name, [] { return "line one\nline two"; });
  libpasswd::info_event<kCreated>(libpasswd::EventClass::Add, name);
  // Longer than the inline buffer: escaped whole all the same.
  const std::string long_name = std::string(300, 'a') + "\n" + std::string(300, 'b');
  // The line feed sits after 300 characters with 300 more behind it, so both a missed escape and a
  // lost tail would show.
  libpasswd::error_event<kUserQuoted>("fn", long_name.c_str());
  libpasswd::error_event<kUserGid>("fn", "bob", static_cast<intmax_t>(7));
  EXPECT_THAT(
      rec::events(),
      ElementsAre(rec::Line{3, std::string("%USER-E-ERR: <fn> user '") + shown +
                                   "' failed: line one\\x0aline two"},
                  rec::Line{6, std::string("%USER-I-ADD: User ") + shown + " has been created"},
                  rec::Line{3, "%USER-E-ERR: <fn> user '" + std::string(300, 'a') + "\\x0a" +
                                   std::string(300, 'b') + "'"},
                  rec::Line{3, "%USER-E-ERR: <fn> user 'bob' gid 7"}));

  // The process name is escaped in both kinds of diagnostic, the null check and the equality
  // check, and not only in events.
  rec::set_process("host\nd", 9);
  EXPECT_FALSE(libpasswd::check_not_null("f", 7, "ctx", static_cast<const int*>(nullptr)));
  EXPECT_FALSE(libpasswd::check_not_equal("f", 8, "a == b", 1, 1));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<host\\x0ad(9):f:7> PTR_IS_NULL: ctx",
                          "<host\\x0ad(9):f:8> IS_EQ check failed: a == b (1 == 1) !!!"));
}

TEST_F(FrameTest, EventsKeepErrnoForTheCaller) {
  // Callers may still need errno after reporting, so the event must hand it back unchanged.
  errno = EACCES;
  libpasswd::error_event<kBare>("fn");
  EXPECT_EQ(errno, EACCES);
}

TEST_F(FrameTest, ErrorSlotFreesOnlyWhatItHolds) {
  {
    // Destroying a slot that was never filled must not call lu_error_free, which the empty call
    // list confirms.
    libpasswd::ErrorSlot empty;
  }
  EXPECT_THAT(rec::calls(), IsEmpty());
  {
    libpasswd::ErrorSlot full;
    // out() gives libuser the place to store its error. With no format passed, the text is
    // libuser's own for the code, "generic error". The slot then frees the error once, at the end
    // of its scope.
    lu_error_new(full.out(), lu_error_generic, nullptr);
    EXPECT_TRUE(full.holds_error());
    EXPECT_STREQ(full.text(), "generic error");
  }
  EXPECT_THAT(rec::calls(), ElementsAre("lu_error_free"));
}

struct InternalLockTest : SandboxTest {};

TEST_F(InternalLockTest, EveryNonZeroValueLocks) {
  for (int lock : {1, 2, -1}) {
    // Starts each round from fresh files, so that the "!" left by the previous value cannot
    // satisfy the check for the next one.
    sandbox::reset();
    ASSERT_EQ(libpasswd::user_set_lock("alice", lock), 0) << lock;
    EXPECT_EQ(sandbox::shadow_field("alice").substr(0, 1), "!") << lock;
  }
}

// ---- The account lock -------------------------------------------------------------------------

struct AccountLockTest : SandboxTest {};

// Every call that changes or enumerates the accounts fails before libuser is asked when the lock
// file cannot be opened; here a folder stands in its place.
struct Unlockable {
  // Names the test case; the generator at the end of the table uses it, so it must be unique and
  // suitable for a test name.
  const char* name;
  std::function<int()> call;
  // What the call returns on failure: -1 for all cases but List, which gives -2.
  int result;
  // Not always the function called: Lock and Unlock both report as user_set_lock, and Aging
  // reports under the longer name of the function that does its work.
  const char* function;  // the reporting name
};

class UnlockableTest : public AccountLockTest, public ::testing::WithParamInterface<Unlockable> {};

TEST_P(UnlockableTest, FailsBeforeLibuserWithTheReason) {
  // Known content, compared again at the end, so that a write made despite the failed lock would
  // be noticed.
  sandbox::write_file(sandbox::kPriv, "bob:3\n");
  // A folder at this path cannot be opened for writing, which gives the "Is a directory" at the
  // end of the expected event.
  ASSERT_EQ(mkdir(libpasswd::kAccountLockPath, 0700), 0);
  const Unlockable& c = GetParam();
  EXPECT_EQ(c.call(), c.result);
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, std::string("%USER-E-ERR: <") + c.function +
                                           "> cannot lock the account database: Is a directory"}));
  EXPECT_EQ(rec::count("lu_start"), 0);
  EXPECT_EQ(sandbox::read_file(sandbox::kPriv), "bob:3\n");
  EXPECT_FALSE(sandbox::exists(sandbox::kHistory));
}

// Room for the List case, whose count of 8 must match the size of this array.
passwd_shadow_record g_records[8];

INSTANTIATE_TEST_SUITE_P(
    Calls, UnlockableTest,
    ::testing::Values(
        Unlockable{"Lock", [] { return passwd_user_lock("bob"); }, -1, "user_set_lock"},
        Unlockable{"Unlock", [] { return passwd_user_unlock("bob"); }, -1, "user_set_lock"},
        Unlockable{"Password",
                   [] { return passwd_set_user_password("bob", sandbox::kAliceHash, 5); }, -1,
                   "passwd_set_user_password"},
        Unlockable{"Aging", [] { return passwd_set_lifetime_password("bob", 90); }, -1,
                   "passwd_set_last_change_lifetime_password"},
        Unlockable{"Group", [] { return passwd_add_user_to_group("bob", "staff"); }, -1,
                   "passwd_add_user_to_group"},
        Unlockable{"Create",
                   [] { return passwd_add_user("carol", sandbox::kAliceHash, nullptr, 5, 1, 3); },
                   -1, "passwd_add_user_with_groups"},
        Unlockable{"Delete", [] { return passwd_delete_user("bob"); }, -1, "passwd_delete_user"},
        Unlockable{"List",
                   [] {
                     // Tells the call how many records fit.
                     int count = 8;
                     return passwd_get_users(g_records, &count);
                   },
                   -2, "passwd_get_users"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountLockTest, ReadOnlyEtcIsNamedAsTheReason) {
  // The remount needs /etc to be a mount point of its own and the right to mount.
  ASSERT_EQ(mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  // EXPECT rather than ASSERT, so that a failure here does not skip the remount that makes /etc
  // writable again.
  EXPECT_EQ(passwd_user_lock("bob"), -1);
  EXPECT_EQ(mount(nullptr, "/etc", nullptr, MS_REMOUNT, nullptr), 0);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <user_set_lock> cannot lock the account database: "
                          "Read-only file system"));
  EXPECT_EQ(rec::count("lu_start"), 0);
}

// The lock is one of the call's own open file: a holder in another thread of this process
// keeps the call waiting as one in another process would, and it goes on once released.
TEST_F(AccountLockTest, ThreadsOfOneProcessWaitForTheHolder) {
  // Held through a pointer, so that the lock can be let go in the middle of the test by destroying
  // the object.
  auto holder = std::make_unique<libpasswd::AccountLock>();
  ASSERT_TRUE(holder->acquire());
  // Starts at 1, which is neither success (0) nor failure (-1), so a 1 read later means that the
  // call has not returned yet.
  std::atomic<int> result{1};
  std::thread caller([&] { result = passwd_user_lock("bob"); });
  // 100 ms, giving the other thread time to reach the lock.
  const timespec pause{0, 100000000};
  (void)nanosleep(&pause, nullptr);
  EXPECT_EQ(result.load(), 1) << "the call did not wait for the lock";
  // The wait comes before libuser is started, so the call cannot work on account data read before
  // it had the lock.
  EXPECT_EQ(rec::count("lu_start"), 0);
  // Has to come before the join: the caller waits for this lock, and joining first would never
  // end.
  holder.reset();
  caller.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(sandbox::shadow_field("bob").substr(0, 2), "!!");
  struct stat st {};
  ASSERT_EQ(stat(libpasswd::kAccountLockPath, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
