// SPDX-License-Identifier: LGPL-2.1-or-later
// Password aging through the shared library, on the sandboxed shadow file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/error.h>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct AgingTest : SandboxTest {};

// Names the two-value function even when a single-field wrapper was called, since the wrappers'
// failures are reported under that name.
constexpr char kBothInvalid[] =
    "%USER-E-ERR: <passwd_set_last_change_lifetime_password> both last_change and lifetime values "
    "are invalid";

// Expected values are strings because they are compared with the text of the shadow fields. `name`
// becomes part of the test's name, so it must be unique and made of letters and digits.
struct AgingCase {
  const char* name;
  int last_change;
  int lifetime;
  const char* expected_lstchg;  // shadow field 2
  const char* expected_max;     // shadow field 4
};

class AgingValuesTest : public SandboxTest, public ::testing::WithParamInterface<AgingCase> {};

// Besides the two aging fields, this pins down that the password hash survives, that a successful
// call flushes the passwd cache exactly once, and that success reports no event.
TEST_P(AgingValuesTest, WritesOnlyTheGivenFieldsUnchanged) {
  const AgingCase& c = GetParam();
  ASSERT_EQ(passwd_set_last_change_lifetime_password("alice", c.last_change, c.lifetime), 0);
  EXPECT_EQ(sandbox::shadow_field("alice", 2), c.expected_lstchg);
  EXPECT_EQ(sandbox::shadow_field("alice", 4), c.expected_max);
  EXPECT_EQ(sandbox::shadow_field("alice", 1), sandbox::kAliceHash);
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 1);
  EXPECT_THAT(rec::events(), IsEmpty());
}

// The single-field cases lean on alice's starting entry: her last change is 19000 and her maximum
// 99999, so those values must come back when the sentinel is passed. Zero is written as "0" and
// not taken for a missing value.
INSTANTIATE_TEST_SUITE_P(
    Values, AgingValuesTest,
    ::testing::Values(AgingCase{"Both", 20000, 90, "20000", "90"},
                      AgingCase{"OnlyLastChange", 20001, PASSWD_AGING_UNCHANGED, "20001", "99999"},
                      AgingCase{"OnlyLifetime", PASSWD_AGING_UNCHANGED, 30, "19000", "30"},
                      AgingCase{"ZeroIsAValue", 0, 0, "0", "0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgingTest, MinusOneIsWrittenAsLibuserWritesIt) {
  // -1 is handed to libuser unchanged; libuser's shadow module writes it as an empty field.
  ASSERT_EQ(passwd_set_last_change_lifetime_password("alice", -1, -1), 0);
  // Both calls appearing shows that -1 is not the sentinel: PASSWD_AGING_UNCHANGED would have left
  // its field's call out.
  EXPECT_THAT(rec::calls_starting("lu_ent_set_long"),
              ElementsAre("lu_ent_set_long(sp_lstchg,-1)", "lu_ent_set_long(sp_max,-1)"));
}

// The list must match completely, so two wrapper calls producing two entries proves that neither
// wrapper sets the other's field.
TEST_F(AgingTest, WrappersSetOneFieldEach) {
  ASSERT_EQ(passwd_set_last_change_password("alice", 21000), 0);
  ASSERT_EQ(passwd_set_lifetime_password("alice", 45), 0);
  EXPECT_EQ(sandbox::shadow_field("alice", 2), "21000");
  EXPECT_EQ(sandbox::shadow_field("alice", 4), "45");
  EXPECT_THAT(rec::calls_starting("lu_ent_set_long"),
              ElementsAre("lu_ent_set_long(sp_lstchg,21000)", "lu_ent_set_long(sp_max,45)"));
}

// A wrapper given the sentinel leaves nothing to change, which is the same error as passing it for
// both values. The lu_start count of 0 shows that the arguments are rejected before libuser is
// started.
TEST_F(AgingTest, SentinelForBothFailsBeforeAnyContext) {
  EXPECT_EQ(passwd_set_last_change_password("alice", PASSWD_AGING_UNCHANGED), -1);
  EXPECT_EQ(passwd_set_lifetime_password("alice", PASSWD_AGING_UNCHANGED), -1);
  EXPECT_EQ(passwd_set_last_change_lifetime_password("alice", PASSWD_AGING_UNCHANGED,
                                                     PASSWD_AGING_UNCHANGED), -1);
  EXPECT_THAT(rec::event_texts(), ElementsAre(kBothInvalid, kBothInvalid, kBothInvalid));
  EXPECT_EQ(rec::count("lu_start"), 0);
}

// Both arguments are wrong at once, so the outcome shows the order of the checks: the null user
// goes to syslog, and the absence of events means the sentinel error was not reached. The number
// in the expected text is compared literally.
TEST_F(AgingTest, NullUserComesBeforeTheSentinelCheck) {
  EXPECT_EQ(passwd_set_last_change_lifetime_password(nullptr, PASSWD_AGING_UNCHANGED,
                                                     PASSWD_AGING_UNCHANGED), -1);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_set_last_change_lifetime_password:1321> "
                          "PTR_IS_NULL: user"));
  EXPECT_THAT(rec::events(), IsEmpty());
}

TEST_F(AgingTest, FailuresAreReportedAndReleased) {
  EXPECT_EQ(passwd_set_lifetime_password("carol", 5), -1);
  rec::arm("lu_ent_new");
  EXPECT_EQ(passwd_set_lifetime_password("alice", 5), -1);
  rec::arm("lu_user_modify", {.code = lu_error_write});
  EXPECT_EQ(passwd_set_lifetime_password("alice", 5), -1);
  rec::arm("lu_start");
  EXPECT_EQ(passwd_set_lifetime_password("alice", 5), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_set_last_change_lifetime_password> user 'carol' "
                          "does not exist",
                          // Unlike the lookup error, the modification error does not quote the name.
                          "%USER-E-ERR: <passwd_set_last_change_lifetime_password> failed to modify "
                          "aging information for alice: error writing to file",
                          "%USER-E-ERR: <passwd_set_last_change_lifetime_password> libuser "
                          "initializing error: generic error"));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):passwd_set_last_change_lifetime_password:1346> "
                          "PTR_IS_NULL: ent"));
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(passwd)"), 0);
  EXPECT_EQ(sandbox::shadow_field("alice", 4), "99999");
  // carol: entity, context. ent failure: context. modify: slot, entity, context. start: slot.
  EXPECT_THAT(rec::release_calls(),
              ElementsAre("lu_ent_free", "lu_end", "lu_end", "lu_error_free", "lu_ent_free",
                          "lu_end", "lu_error_free"));
}

}  // namespace
