// SPDX-License-Identifier: LGPL-2.1-or-later
// Password change through the shared library: libuser first, then the history, then the event.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/error.h>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using sandbox::kHistory;
// The tests only compare this value as text and never log in with it, so it needs the shape of a
// SHA-512 crypt string but no known password behind it.
constexpr char kNewHash[] = "$6$newsaltnewsaltne$abcdefghijklmnopqrstuvwxyz";

struct PasswordTest : SandboxTest {};

TEST_F(PasswordTest, StoresTheHashUnchangedRecordsItAndAnnouncesTheChange) {
  ASSERT_EQ(passwd_set_user_password("alice", kNewHash, 3), 0);
  EXPECT_EQ(sandbox::shadow_field("alice"), kNewHash);
  // The history receives the hash just set, not the one it replaces. Comparing the whole file also
  // shows that a first change leaves exactly one line.
  EXPECT_EQ(sandbox::read_file(kHistory), std::string("alice:1:") + kNewHash + "\n");
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{6, "%USER-I-INFO: Password for user alice has been changed."}));
  // The cache is flushed after the write and before the event; the release comes last.
  std::vector<std::string> order;
  // Calls outside these five are dropped, so other libuser calls in between do not matter. A
  // repeated or missing one of the five still fails the comparison below.
  for (const auto& c : rec::calls()) {
    if (c == "lu_user_setpass(1)" || c == "lu_nscd_flush_cache(passwd)" ||
        c == "SYSLOG_message" || c == "lu_ent_free" || c == "lu_end") {
      order.push_back(c);
    }
  }
  EXPECT_THAT(order, ElementsAre("lu_user_setpass(1)", "lu_nscd_flush_cache(passwd)",
                                 "SYSLOG_message", "lu_ent_free", "lu_end"));
  // The passwd line keeps its "x": the hash went to the shadow file alone.
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "alice"), "alice:x:1001:1001::/home/alice:/bin/sh");
}

TEST_F(PasswordTest, DepthZeroRecordsNothingButStillSucceedsWithTheEvent) {
  ASSERT_EQ(passwd_set_user_password("alice", kNewHash, 0), 0);
  EXPECT_FALSE(sandbox::exists(kHistory));
  EXPECT_THAT(rec::event_texts(), ElementsAre("%USER-I-INFO: Password for user alice has been changed."));
  // Clears the event of the first call, which would otherwise still be there for the IsEmpty check
  // below.
  rec::reset();
  rec::enable_class(2, false);
  // A negative depth succeeds like zero, and a silenced information event does not turn the result
  // into a failure.
  ASSERT_EQ(passwd_set_user_password("alice", kNewHash, -4), 0);
  EXPECT_THAT(rec::events(), IsEmpty());
}

TEST_F(PasswordTest, FailedHistoryKeepsTheNewPasswordAndSendsNoInformation) {
  // No folder for the history file: the recording cannot make its temporary file.
  sandbox::remove_tree("/mnt/net_fs");
  // Here -1 does not mean that nothing changed: the new hash is already in the shadow file and the
  // cache was flushed once, because the history comes after both.
  EXPECT_EQ(passwd_set_user_password("alice", kNewHash, 3), -1);
  EXPECT_EQ(sandbox::shadow_field("alice"), kNewHash);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_set_user_password> can't save old password for user 'alice'"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 1);
}

TEST_F(PasswordTest, RefusalsAreReportedWithQuotedNamesAndNothingChanges) {
  EXPECT_EQ(passwd_set_user_password("carol", kNewHash, 3), -1);
  // From here each refusal strikes an earlier step than the one before: setting the password,
  // making the entity, opening the context, then the argument checks.
  rec::arm("lu_user_setpass", {.code = lu_error_write});
  EXPECT_EQ(passwd_set_user_password("alice", kNewHash, 3), -1);
  rec::arm("lu_ent_new");
  EXPECT_EQ(passwd_set_user_password("alice", kNewHash, 3), -1);
  rec::arm("lu_start");
  EXPECT_EQ(passwd_set_user_password("alice", kNewHash, 3), -1);
  EXPECT_EQ(passwd_set_user_password("alice", nullptr, 3), -1);
  EXPECT_EQ(passwd_set_user_password(nullptr, kNewHash, 3), -1);
  // Six refusals split into three events and three diagnostics. Each list keeps call order, but
  // neither shows how the two interleave.
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_set_user_password> user 'carol' does not exist",
                          "%USER-E-ERR: <passwd_set_user_password> error setting password for user "
                          "'alice': error writing to file",
                          "%USER-E-ERR: <passwd_set_user_password> libuser initializing error: "
                          "generic error"));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_set_user_password:642> PTR_IS_NULL: ent",
                          "<testhost(4242):passwd_set_user_password:625> PTR_IS_NULL: new_encrypted",
                          "<testhost(4242):passwd_set_user_password:625> PTR_IS_NULL: username"));
  // Nothing was reset in between, so this count covers all six calls.
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
  EXPECT_EQ(sandbox::shadow_field("alice"), sandbox::kAliceHash);
  EXPECT_FALSE(sandbox::exists(kHistory));
}

}  // namespace
