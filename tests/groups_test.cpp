// SPDX-License-Identifier: LGPL-2.1-or-later
// Adding accounts to groups, exported and inside a caller's context, on the real libuser files
// and shadow modules of the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libuser/error.h>

#include <functional>

#include "accounts/groups.hpp"
#include "fixture.hpp"
#include "accounts/libuser.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

struct GroupsTest : SandboxTest {};

// Both files must gain the name, appended after alice. The flush is for the group cache alone and
// happens once, although two files changed.
TEST_F(GroupsTest, MemberIsAddedToGroupAndGshadowAndGroupCacheFlushedOnce) {
  ASSERT_EQ(passwd_add_user_to_group("bob", "staff"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice,bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice,bob");
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), ElementsAre("lu_nscd_flush_cache(group)"));
  // An addition that succeeds is silent: it writes no event.
  EXPECT_THAT(rec::events(), IsEmpty());
  // One lookup and one write, which libuser makes in both files: the entity, then the context.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_ent_free", "lu_end"));
  EXPECT_THAT(rec::calls_starting("lu_group_lookup_name"),
              ElementsAre("lu_group_lookup_name(staff)"));
  EXPECT_EQ(rec::count("lu_group_modify(staff)"), 1);
  EXPECT_THAT(sandbox::consistency_problems(), IsEmpty());
}

TEST_F(GroupsTest, NameThatIsNoAccountIsAddedAllTheSame) {
  // carol has no account in the sandbox, yet the name is stored as given. The member list was
  // empty, so the name goes in without a leading comma.
  ASSERT_EQ(passwd_add_user_to_group("carol", "admin"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:carol");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::carol");
  EXPECT_THAT(rec::events(), IsEmpty());
}

TEST_F(GroupsTest, MissingGroupIsOneEventUnderTheInternalNameAndNoFlush) {
  // The whole file is kept and compared afterwards, so a change to any line would show, not just
  // one to the group asked for.
  const std::string group_before = sandbox::read_file("/etc/group");
  EXPECT_EQ(passwd_add_user_to_group("bob", "wheel"), -1);
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <add_user_to_group> group 'wheel' does not exist"}));
  EXPECT_EQ(rec::count("lu_group_modify"), 0);
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), IsEmpty());
  EXPECT_EQ(sandbox::read_file("/etc/group"), group_before);
  // The entity and the context are released on this path too. There is no lu_error_free, because a
  // group that is simply not found leaves no error object behind.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_ent_free", "lu_end"));
}

TEST_F(GroupsTest, RefusedWriteCarriesLibusersReasonAndReleasesSlotEntityContext) {
  // Makes the write fail with a chosen code, whose text "error writing to file" then has to end
  // the event.
  rec::arm("lu_group_modify", {.code = lu_error_write});
  EXPECT_EQ(passwd_add_user_to_group("bob", "staff"), -1);
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <add_user_to_group> group 'staff' could not be "
                                       "modified: error writing to file"}));
  // A write that failed changed nothing, so the cache is left alone.
  EXPECT_THAT(rec::calls_starting("lu_nscd_flush_cache"), IsEmpty());
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice");
  // add_user_to_group's slot, then its entity; then the context.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_error_free", "lu_ent_free", "lu_end"));
}

TEST_F(GroupsTest, ContextThatCannotBeOpenedIsReportedUnderTheExportedName) {
  // The failure happens before the internal operation is reached, so the event carries the
  // exported function's name.
  rec::arm("lu_start");
  EXPECT_EQ(passwd_add_user_to_group("bob", "staff"), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_add_user_to_group> libuser initializing error: "
                          "generic error"));
  EXPECT_EQ(rec::count("lu_ent_new"), 0);
  // Only the error slot has something to free: no context came into being, so lu_end must not be
  // called.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_error_free"));
}

TEST_F(GroupsTest, EntityThatCannotBeMadeIsADiagnosticOfTheInternalOperation) {
  // Makes the creation of the entity fail, which the internal operation finds with its null check.
  rec::arm("lu_ent_new");
  EXPECT_EQ(passwd_add_user_to_group("bob", "staff"), -1);
  // The report goes to syslog as a diagnostic with function and line, not as an event. The 155 is
  // part of the expected text and has to match the number the library passes.
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"));
  EXPECT_THAT(rec::events(), IsEmpty());
  // The context was already open and is closed. lu_ent_free is missing because there is no entity
  // to free.
  EXPECT_THAT(rec::release_calls(), ElementsAre("lu_end"));
}

TEST_F(GroupsTest, InternalOperationWorksInTheCallersContextAndLeavesItOpen) {
  libpasswd::ErrorSlot err;
  libpasswd::Context ctx = libpasswd::start_context(err);
  ASSERT_TRUE(ctx);
  // Forgets the calls made while opening the context, so that the lu_start check below sees only
  // those of the operations themselves.
  rec::reset();
  EXPECT_EQ(libpasswd::add_user_to_group(ctx.get(), "bob", "admin"), 0);
  // A failure in the middle must leave the context usable, which the successful third call shows.
  EXPECT_EQ(libpasswd::add_user_to_group(ctx.get(), "bob", "wheel"), -1);
  EXPECT_EQ(libpasswd::add_user_to_group(ctx.get(), "bob", "staff"), 0);
  // The caller's context stays open, and no other is started.
  EXPECT_EQ(rec::count("lu_end"), 0);
  EXPECT_THAT(rec::calls_starting("lu_start"), IsEmpty());
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <add_user_to_group> group 'wheel' does not exist"));
  EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "admin"), "admin:!::bob");
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice,bob");
  EXPECT_EQ(sandbox::line_of("/etc/gshadow", "staff"), "staff:!::alice,bob");
  // One flush for each of the two additions that succeeded, none for the missing group.
  EXPECT_EQ(rec::count("lu_nscd_flush_cache(group)"), 2);
}

// Null arguments: the first null one in parameter order is reported, nothing is opened.
struct NullCase {
  const char* name;
  std::function<int()> call;
  // The complete diagnostic, with the reporting function and its line number. It changes whenever
  // the number passed by the library does.
  const char* line;
};

class GroupsNullTest : public SandboxTest, public ::testing::WithParamInterface<NullCase> {};

// Any value but null will do: it gets past the context check, so that the check of the names is
// reached and returns before the context is used.
lu_context* const kSomeContext = reinterpret_cast<lu_context*>(0x1);  // never dereferenced

// ElementsAre with a single line also proves that checking stops at the first null argument, even
// when several are null.
TEST_P(GroupsNullTest, ReportsTheFirstNullArgumentAndOpensNothing) {
  EXPECT_EQ(GetParam().call(), -1);
  EXPECT_THAT(rec::syslog_texts(), ElementsAre(GetParam().line));
  EXPECT_EQ(rec::count("lu_start"), 0);
  EXPECT_EQ(rec::count("lu_ent_new"), 0);
  EXPECT_THAT(rec::events(), IsEmpty());
}

// The cases with several nulls fix the order. ExportedBoth must name username and not groupname,
// and InternalContext, where all three are null, must name ctx. The internal operation checks ctx
// at 144 and both names at 146, while the exported function reports its two arguments at 196.
INSTANTIATE_TEST_SUITE_P(
    Arguments, GroupsNullTest,
    ::testing::Values(
        NullCase{"ExportedUsername", [] { return passwd_add_user_to_group(nullptr, "staff"); },
                 "<testhost(4242):passwd_add_user_to_group:196> PTR_IS_NULL: username"},
        NullCase{"ExportedGroupname", [] { return passwd_add_user_to_group("bob", nullptr); },
                 "<testhost(4242):passwd_add_user_to_group:196> PTR_IS_NULL: groupname"},
        NullCase{"ExportedBoth", [] { return passwd_add_user_to_group(nullptr, nullptr); },
                 "<testhost(4242):passwd_add_user_to_group:196> PTR_IS_NULL: username"},
        NullCase{"InternalContext",
                 [] { return libpasswd::add_user_to_group(nullptr, nullptr, nullptr); },
                 "<testhost(4242):add_user_to_group:144> PTR_IS_NULL: ctx"},
        NullCase{"InternalUsername",
                 [] { return libpasswd::add_user_to_group(kSomeContext, nullptr, "staff"); },
                 "<testhost(4242):add_user_to_group:146> PTR_IS_NULL: username"},
        NullCase{"InternalGroupname",
                 [] { return libpasswd::add_user_to_group(kSomeContext, "bob", nullptr); },
                 "<testhost(4242):add_user_to_group:146> PTR_IS_NULL: groupname"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
