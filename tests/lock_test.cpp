// SPDX-License-Identifier: LGPL-2.1-or-later
// Locking and unlocking accounts through the shared library, on the real libuser files and
// shadow modules of the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/entity.h>
#include <libuser/error.h>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Locks and unlocks sandbox accounts and checks three things: the password field in the shadow
// file, the messages sent, and the libuser calls recorded by rec. Most failures are provoked with
// rec::arm, which makes a named libuser call fail; others come from a prepared shadow line or a
// bad name. Messages travel two ways: refused operations appear as events, null pointers as syslog
// diagnostics. The release calls show how far an operation got before it stopped.
struct LockTest : SandboxTest {};

// Expected releases once libuser has filled the error slot, in this order. The comparison is
// exact, so an extra, missing or swapped call fails the test. Where the slot stayed empty,
// lu_error_free is absent from the expected list.
const std::vector<std::string> kReleaseSlotEntityContext = {"lu_error_free", "lu_ent_free", "lu_end"};

TEST_F(LockTest, LockPutsMarkInFrontOfShadowHashAndUnlockTakesItAway) {
  ASSERT_EQ(passwd_user_lock("alice"), 0);
  // The hash survives whole behind the mark, which is what lets the unlock below restore it
  // exactly.
  EXPECT_EQ(sandbox::shadow_field("alice"), std::string("!!") + sandbox::kAliceHash);
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 1);
  EXPECT_THAT(rec::events(), IsEmpty());

  // Without this reset the flush count below would be 2 and the release list would include the
  // lock's calls.
  rec::reset();
  ASSERT_EQ(passwd_user_unlock("alice"), 0);
  EXPECT_EQ(sandbox::shadow_field("alice"), sandbox::kAliceHash);
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 1);
  EXPECT_THAT(rec::events(), IsEmpty());
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_ent_free", "lu_end"));
  // libuser was given nothing but the error slot: its own configuration decides the modules.
  EXPECT_EQ(rec::count("lu_start with unexpected arguments"), 0);
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

// Lock and unlock share one internal routine, so both calls give the same line. The name is
// checked before lu_start, which leaves nothing to release.
TEST_F(LockTest, NullNameIsReportedUnderTheInternalNameWithoutContext) {
  EXPECT_EQ(passwd_user_lock(nullptr), -1);
  EXPECT_EQ(passwd_user_unlock(nullptr), -1);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "<testhost(4242):user_set_lock:1401> PTR_IS_NULL: user"},
                          rec::Line{3, "<testhost(4242):user_set_lock:1401> PTR_IS_NULL: user"}));
  EXPECT_EQ(rec::count("lu_start"), 0);
  EXPECT_THAT(rec::events(), IsEmpty());
}

TEST_F(LockTest, MissingAccountIsReportedWithoutLibusersReasonAndNoFlush) {
  EXPECT_EQ(passwd_user_lock("carol"), -1);
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <user_set_lock> user 'carol' does not exist"}));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
  // The entity exists before the lookup, so it is released although no account was found. Not
  // finding one leaves the error slot empty, hence no lu_error_free.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_ent_free", "lu_end"));
}

TEST_F(LockTest, DisabledClassesSilenceEventsButNotDiagnosticsOrResults) {
  rec::enable_all_classes(false);
  EXPECT_EQ(passwd_user_lock("carol"), -1);
  EXPECT_EQ(passwd_user_lock(nullptr), -1);
  EXPECT_THAT(rec::events(), IsEmpty());
  EXPECT_THAT(rec::syslog_texts(), ElementsAre("<testhost(4242):user_set_lock:1401> PTR_IS_NULL: user"));
  // The class was asked, right before the message would have gone out.
  EXPECT_EQ(rec::count("SYSLOG_flag_get(42,3)"), 1);
}

TEST_F(LockTest, ContextThatCannotBeOpenedIsReportedWithLibusersText) {
  rec::arm("lu_start");
  EXPECT_EQ(passwd_user_unlock("alice"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <user_set_lock> libuser initializing error: generic error"));
  EXPECT_EQ(rec::count("lu_ent_new"), 0);
  // The slot libuser filled is freed; there is no context to end.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_error_free"));
}

// A null entity comes without a libuser error, so there is no reason text to send as an event and
// no slot or entity to free.
TEST_F(LockTest, EntityThatCannotBeMadeIsADiagnosticAndTheContextIsEnded) {
  rec::arm("lu_ent_new");
  EXPECT_EQ(passwd_user_lock("alice"), -1);
  EXPECT_THAT(rec::syslog_texts(), ElementsAre("<testhost(4242):user_set_lock:1419> PTR_IS_NULL: ent"));
  EXPECT_THAT(rec::events(), IsEmpty());
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_end"));
}

// libuser refusing the lock or the unlock: its reason in the event, no cache flushed, and slot,
// entity and context released in reverse.
struct RefusedCase {
  const char* name;
  const char* function;  // the libuser call that refuses
  int (*call)(const char*);
  const char* text;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedLockTest : public LockTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLockTest, CarriesLibusersReasonAndReleasesSlotEntityContext) {
  const RefusedCase& c = GetParam();
  rec::arm(c.function, {.code = lu_error_write});
  EXPECT_EQ(c.call("alice"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(std::string("%USER-E-ERR: <user_set_lock> user 'alice' could not be ") +
                          c.text + ": error writing to file"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
  EXPECT_THAT(rec::release_calls(), kReleaseSlotEntityContext);
  EXPECT_EQ(sandbox::shadow_field("alice"), sandbox::kAliceHash);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedLockTest,
    ::testing::Values(RefusedCase{"Lock", "lu_user_lock", passwd_user_lock, "locked"},
                      RefusedCase{"Unlock", "lu_user_unlock_nonempty", passwd_user_unlock,
                                  "unlocked"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockTest, UnlockingAnAccountWithoutPasswordIsRefusedAndKeepsTheMark) {
  // The field is the mark alone: taking "!!" away would leave an empty string, and an empty field
  // can mean a login without a password.
  sandbox::set_shadow_line("bob", "bob:!!:19000:0:99999:7:::");
  EXPECT_EQ(passwd_user_unlock("bob"), -1);
  EXPECT_EQ(sandbox::shadow_field("bob"), "!!");
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <user_set_lock> user 'bob' could not be unlocked: "
                          "unlocking would make the password field empty"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
}

// No failure is armed here. The field stays "abc" without a mark, and the call has to report that
// as a failure, or its caller would take the account for locked.
TEST_F(LockTest, LockThatLibuserDoesNotCarryOutIsAFailure) {
  sandbox::set_shadow_line("bob", "bob:abc:19000:0:99999:7:::");
  EXPECT_EQ(passwd_user_lock("bob"), -1);
  EXPECT_EQ(sandbox::shadow_field("bob"), "abc");
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <user_set_lock> user 'bob' could not be locked: "
                          "the password field was left unlocked"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
}

// libuser gives the lock of /etc/.pwd.lock back once it has written, before it refreshes the
// entity: a password that another program (pam_unix, chpasswd) sets in between shows there
// unlocked. The lock took, and the other program came after it.
TEST_F(LockTest, APasswordAnotherProgramSetsRightAfterTheLockIsNoFailure) {
  rec::after("lu_user_lock", [](lu_ent* ent) {
    sandbox::set_shadow_line("bob",
                             std::string("bob:") + sandbox::kAliceHash + ":19001:0:99999:7:::");
    lu_ent_set_string(ent, LU_SHADOWPASSWORD, sandbox::kAliceHash);
  });
  EXPECT_EQ(passwd_user_lock("bob"), 0);
  EXPECT_EQ(sandbox::shadow_field("bob"), sandbox::kAliceHash);
  EXPECT_THAT(rec::events(), IsEmpty());
}

TEST_F(LockTest, UnreadableShadowFailsTheLookupWithoutAbortingTheHost) {
  // A lookup that fails with an error fills the slot; the operation must go straight to its
  // release (libuser would abort the process if the filled slot were lent again).
  rec::arm("lu_user_lookup_name", {.code = lu_error_open});
  EXPECT_EQ(passwd_user_lock("alice"), -1);
  // The message is the same as for an account that is missing; the freed error slot is what tells
  // the two cases apart here.
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <user_set_lock> user 'alice' does not exist"));
  EXPECT_THAT(rec::release_calls(), kReleaseSlotEntityContext);
}

}  // namespace
