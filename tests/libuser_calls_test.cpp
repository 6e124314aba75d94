// SPDX-License-Identifier: LGPL-2.1-or-later
// The libuser calls of every account operation, as its steps list them: each exported call opens
// one context with libuser's configuration (no module lists) and makes in it exactly these calls,
// in this order, on a whole account and in the failures that matter. The mends of half accounts
// run in contexts of their own, which a whole account never opens; two rows show them apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libuser/error.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Calls = std::vector<std::string>;
using sandbox::kPriv;

const char* const kStaff[] = {"staff"};
const char* const kWheel[] = {"wheel"};
constexpr char kCarolHome[] = "/mnt/config/home/carol";

int create_carol() {
  return passwd_add_user_with_groups("carol", sandbox::kBobHash, nullptr, 5, 1, 3, kStaff, 1);
}

std::string err(const std::string& function, const std::string& text) {
  return "%USER-E-ERR: <" + function + "> " + text;
}

// What the steps of the operations list, in pieces that several rows share.
const Calls kLookUpAlice = {"lu_start", "lu_ent_new", "lu_user_lookup_name(alice)"};
const Calls kReleaseEntity = {"lu_ent_free", "lu_end"};
const Calls kReleaseSlotEntity = {"lu_error_free", "lu_ent_free", "lu_end"};
// add_user_to_group in the caller's context.
Calls join(const std::string& user, const std::string& group) {
  return {"lu_ent_new", "lu_group_lookup_name(" + group + ")", "lu_ent_add(gr_mem," + user + ")",
          "lu_group_modify(" + group + ")", "lu_nscd_flush_cache(group)", "lu_ent_free"};
}
// A creation's steps from the add of a new account with a home up to its memberships.
Calls create_new(const std::string& user) {
  return {"lu_start", "lu_ent_new", "lu_ent_new", "lu_user_lookup_name(" + user + ")",
          "lu_group_lookup_name(nogroup)", "lu_ent_get_first_id(pw_gid)",
          "lu_user_default(" + user + ",0)", "lu_ent_set_id(pw_gid,65534)",
          "lu_ent_set_string(pw_gecos,)", "lu_ent_set_string(pw_dir,/mnt/config/home/" + user + ")",
          "lu_ent_set_string(pw_shell,/usr/bin/clish)", "lu_user_add", "lu_nscd_flush_cache(passwd)",
          "lu_ent_get_first_id(pw_uid)", "lu_ent_get_first_id(pw_gid)",
          "lu_ent_get_first_string(pw_dir)", "lu_homedir_populate(/mnt/config/home/" + user + ")",
          "lu_user_setpass(1)", "lu_nscd_flush_cache(passwd)"};
}
// One group of a deletion's series, written back from the entity the enumeration returned.
Calls leave(const std::string& user, const std::string& group) {
  return {"lu_ent_get_first_string(gr_name)", "lu_ent_get_first_id(pw_gid)",
          "lu_ent_del(gr_mem," + user + ")", "lu_group_modify(" + group + ")", "lu_ent_free"};
}
Calls deletion(const std::string& user, const std::vector<std::string>& groups) {
  Calls out = {"lu_start", "lu_groups_enumerate_by_user_full(" + user + ")"};
  for (const auto& g : groups) {
    const Calls one = leave(user, g);
    out.insert(out.end(), one.begin(), one.end());
  }
  const Calls rest = {"g_ptr_array_free(1)", "lu_nscd_flush_cache(group)", "lu_ent_new",
                      "lu_user_lookup_name(" + user + ")", "lu_user_delete",
                      "lu_nscd_flush_cache(passwd)", "lu_homedir_remove_for_user", "lu_ent_free",
                      "lu_end"};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}
Calls first(Calls calls, size_t n) {
  calls.resize(n);
  return calls;
}
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Row {
  const char* name;
  std::function<void()> prepare;  // before the records start; faults are armed here too
  std::function<int()> call;
  int result;
  Calls operation;      // the calls in the operation's own context
  Calls rollback = {};  // in a failed creation's roll-back, its own context after the release
  std::vector<std::string> events = {};
  std::function<void()> then = [] {};  // what the row shows besides
  bool whole = true;  // a whole account: no context but the operation's (and its roll-back's)
  friend void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }
};

struct LibuserCallsTest : SandboxTest, ::testing::WithParamInterface<Row> {};

TEST_P(LibuserCallsTest, OneContextOfLibusersConfigurationWithTheCallsOfTheSteps) {
  const Row& row = GetParam();
  row.prepare();
  EXPECT_EQ(row.call(), row.result);
  EXPECT_THAT(rec::operation_calls(0), ElementsAreArray(row.operation));
  EXPECT_THAT(rec::operation_calls(1), ElementsAreArray(row.rollback));
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(row.events));
  if (row.whole) {
    EXPECT_THAT(rec::mend_calls(), IsEmpty());
    EXPECT_EQ(rec::count("lu_start with unexpected arguments"), 0);
  }
  row.then();
}

// The rows prepare with rec::reset() last, so that what they set up is not recorded.
void nothing() {}
void carol() {
  ASSERT_EQ(create_carol(), 0);
  rec::reset();
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LibuserCallsTest,
    ::testing::Values(
        Row{"Lock", nothing, [] { return passwd_user_lock("alice"); }, 0,
            kLookUpAlice + Calls{"lu_user_lock", "lu_nscd_flush_cache(passwd)"} + kReleaseEntity},
        Row{"Unlock", [] { ASSERT_EQ(passwd_user_lock("alice"), 0); rec::reset(); },
            [] { return passwd_user_unlock("alice"); }, 0,
            kLookUpAlice + Calls{"lu_user_unlock_nonempty", "lu_nscd_flush_cache(passwd)"} +
                kReleaseEntity},
        Row{"LockOfNoAccount", nothing, [] { return passwd_user_lock("nosuch"); }, -1,
            {"lu_start", "lu_ent_new", "lu_user_lookup_name(nosuch)", "lu_ent_free", "lu_end"},
            {}, {err("user_set_lock", "user 'nosuch' does not exist")}},
        Row{"LockWithoutContext", [] { rec::arm("lu_start"); },
            [] { return passwd_user_lock("alice"); }, -1, {"lu_start", "lu_error_free"}, {},
            {err("user_set_lock", "libuser initializing error: generic error")}},
        Row{"Aging", nothing, [] { return passwd_set_last_change_lifetime_password("alice", 19000, 90); },
            0,
            kLookUpAlice + Calls{"lu_ent_set_long(sp_lstchg,19000)", "lu_ent_set_long(sp_max,90)",
                                 "lu_user_modify", "lu_nscd_flush_cache(passwd)"} +
                kReleaseEntity},
        Row{"AgingRefused", [] { rec::arm("lu_user_modify", {.code = lu_error_write}); },
            [] { return passwd_set_lifetime_password("alice", 30); }, -1,
            kLookUpAlice + Calls{"lu_ent_set_long(sp_max,30)", "lu_user_modify"} +
                kReleaseSlotEntity,
            {},
            {err("passwd_set_last_change_lifetime_password",
                 "failed to modify aging information for alice: error writing to file")}},
        Row{"Password", nothing, [] { return passwd_set_user_password("alice", sandbox::kBobHash, 5); },
            0, kLookUpAlice + Calls{"lu_user_setpass(1)", "lu_nscd_flush_cache(passwd)"} + kReleaseEntity,
            {}, {"%USER-I-INFO: Password for user alice has been changed."}},
        Row{"PasswordRefused", [] { rec::arm("lu_user_setpass", {.code = lu_error_write}); },
            [] { return passwd_set_user_password("alice", sandbox::kBobHash, 5); }, -1,
            kLookUpAlice + Calls{"lu_user_setpass(1)"} + kReleaseSlotEntity, {},
            {err("passwd_set_user_password",
                 "error setting password for user 'alice': error writing to file")}},
        Row{"AddToGroup", nothing, [] { return passwd_add_user_to_group("bob", "staff"); }, 0,
            Calls{"lu_start"} + join("bob", "staff") + Calls{"lu_end"}},
        Row{"AddToMissingGroup", nothing, [] { return passwd_add_user_to_group("bob", "wheel"); },
            -1,
            {"lu_start", "lu_ent_new", "lu_group_lookup_name(wheel)", "lu_ent_free", "lu_end"},
            {}, {err("add_user_to_group", "group 'wheel' does not exist")}},
        // A lookup that fails with libuser's error says what a missing group says.
        Row{"AddToGroupWhoseLookupFails",
            [] { rec::arm("lu_group_lookup_name", {.code = lu_error_read}); },
            [] { return passwd_add_user_to_group("bob", "staff"); }, -1,
            {"lu_start", "lu_ent_new", "lu_group_lookup_name(staff)", "lu_error_free",
             "lu_ent_free", "lu_end"},
            {}, {err("add_user_to_group", "group 'staff' does not exist")}},
        Row{"AddToGroupRefused", [] { rec::arm("lu_group_modify", {.code = lu_error_write}); },
            [] { return passwd_add_user_to_group("bob", "staff"); }, -1,
            {"lu_start", "lu_ent_new", "lu_group_lookup_name(staff)", "lu_ent_add(gr_mem,bob)",
             "lu_group_modify(staff)", "lu_error_free", "lu_ent_free", "lu_end"},
            {}, {err("add_user_to_group", "group 'staff' could not be modified: error writing to file")}},
        Row{"CreateNew", nothing, create_carol, 0,
            create_new("carol") + join("carol", "admin") + join("carol", "staff") +
                Calls{"lu_ent_free", "lu_ent_free", "lu_end"},
            {}, {"%USER-I-ADD: User carol has been created"}},
        Row{"CreateExisting", nothing,
            [] { return passwd_add_user_with_groups("bob", sandbox::kAliceHash, "/bin/sh", 5, 1, 3, kStaff, 1); },
            0,
            Calls{"lu_start", "lu_ent_new", "lu_ent_new", "lu_user_lookup_name(bob)",
                  "lu_ent_set_string(pw_dir,/mnt/config/home/bob)", "lu_ent_set_string(pw_shell,/bin/sh)",
                  "lu_user_modify", "lu_nscd_flush_cache(passwd)", "lu_ent_get_first_id(pw_uid)",
                  "lu_ent_get_first_id(pw_gid)", "lu_ent_get_first_string(pw_dir)",
                  "lu_homedir_populate(/mnt/config/home/bob)", "lu_user_setpass(1)",
                  "lu_nscd_flush_cache(passwd)"} +
                join("bob", "admin") + join("bob", "staff") + Calls{"lu_ent_free", "lu_ent_free", "lu_end"},
            {}, {"%USER-I-ADD: User bob has been created"}},
        // Nothing was added, so nothing is rolled back, and an old level of the name stays.
        Row{"CreateWithoutDefaultGroup",
            [] {
              sandbox::write_file(kPriv, "carol:9\n");
              rec::arm("lu_group_lookup_name(nogroup)");
            },
            create_carol, -1,
            {"lu_start", "lu_ent_new", "lu_ent_new", "lu_user_lookup_name(carol)",
             "lu_group_lookup_name(nogroup)", "lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"},
            {}, {err("passwd_add_user_with_groups", "error retieving default group id: generic error")},
            [] { EXPECT_EQ(sandbox::read_file(kPriv), "carol:9\n"); }},
        Row{"CreateRefusedByTheAdd",
            [] {
              sandbox::write_file(kPriv, "carol:9\n");
              rec::arm("lu_user_add", {.code = lu_error_write});
            },
            create_carol, -1,
            first(create_new("carol"), 12) +
                Calls{"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"},
            {}, {err("passwd_add_user_with_groups", "account creation failed: error writing to file")},
            [] { EXPECT_EQ(sandbox::read_file(kPriv), "carol:9\n"); }},
        // After the add, the roll-back: a deletion in a context of its own once the creation's
        // ended. The entity add_user_to_group could not make is its own check, site 155.
        Row{"CreateWhoseListedGroupIsMissing", nothing,
            [] { return passwd_add_user_with_groups("carol", sandbox::kBobHash, nullptr, 5, 1, 3, kWheel, 1); },
            -1,
            create_new("carol") + join("carol", "admin") +
                Calls{"lu_ent_new", "lu_group_lookup_name(wheel)", "lu_ent_free", "lu_ent_free",
                      "lu_ent_free", "lu_end"},
            deletion("carol", {"nogroup", "admin"}),
            {err("add_user_to_group", "group 'wheel' does not exist"),
             err("passwd_add_user_with_groups", "add user 'carol' to group 'wheel' failed"),
             "%USER-I-DEL: User carol has been removed"}},
        Row{"CreateWhoseJoinHasNoEntity", [] { rec::arm("lu_ent_new", {.after = "lu_user_setpass(1)"}); }, create_carol, -1,
            create_new("carol") + Calls{"lu_ent_new", "lu_ent_free", "lu_ent_free", "lu_end"},
            deletion("carol", {"nogroup"}),
            {err("passwd_add_user_with_groups", "add user 'carol' to group 'admin' failed"),
             "%USER-I-DEL: User carol has been removed"},
            [] {
              EXPECT_THAT(rec::syslog_texts(),
                          testing::Contains("<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"));
            }},
        Row{"Delete", carol, [] { return passwd_delete_user("carol"); }, 0,
            deletion("carol", {"staff", "nogroup", "admin"}), {},
            {"%USER-I-DEL: User carol has been removed"},
            [] { EXPECT_FALSE(sandbox::exists(kCarolHome)); }},
        Row{"DeleteNoAccount", [] { sandbox::write_file(kPriv, "dave:3\nalice:1\n"); },
            [] { return passwd_delete_user("dave"); }, -1,
            {"lu_start", "lu_groups_enumerate_by_user_full(dave)", "lu_error_free", "lu_end"}, {},
            {err("passwd_delete_user", "error looking up for groups of user 'dave': user dave not found")},
            [] { EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\n"); }},
        // The privilege lines go before any context: a context that cannot be opened comes after.
        Row{"DeleteWithoutContext", [] { carol(); rec::arm("lu_start"); },
            [] { return passwd_delete_user("carol"); }, -1, {"lu_start", "lu_error_free"}, {},
            {err("passwd_delete_user", "libuser initializing error: generic error")},
            [] {
              EXPECT_FALSE(sandbox::exists(kPriv));
              EXPECT_TRUE(sandbox::exists(kCarolHome));
            }},
        // A group without a name is reported by its id; the groups before it stay rewritten.
        Row{"DeleteRefusedByANamelessGroup",
            [] {
              carol();
              rec::arm("lu_ent_get_first_string(gr_name)", {.nth = 2});
              rec::arm("lu_group_modify(nogroup)", {.code = lu_error_write});
            },
            [] { return passwd_delete_user("carol"); }, -1,
            Calls{"lu_start", "lu_groups_enumerate_by_user_full(carol)"} + leave("carol", "staff") +
                Calls{"lu_ent_get_first_string(gr_name)", "lu_ent_get_first_id(pw_gid)",
                      "lu_ent_del(gr_mem,carol)", "lu_group_modify(nogroup)", "lu_ent_free",
                      "lu_ent_free", "g_ptr_array_free(1)", "lu_error_free", "lu_end"},
            {},
            {err("passwd_delete_user",
                 "can't delete user 'carol' from group with gid '65534': error writing to file")},
            [] {
              EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice");
              EXPECT_EQ(sandbox::line_of("/etc/group", "admin"), "admin:x:1000:carol");
            }},
        // The home goes last: a deletion that libuser refuses leaves the account with its home.
        Row{"DeleteRefusedByLibuser",
            [] {
              carol();
              rec::arm("lu_user_delete", {.code = lu_error_write});
            },
            [] { return passwd_delete_user("carol"); }, -1,
            Calls{"lu_start", "lu_groups_enumerate_by_user_full(carol)"} + leave("carol", "staff") +
                leave("carol", "nogroup") + leave("carol", "admin") +
                Calls{"g_ptr_array_free(1)", "lu_nscd_flush_cache(group)", "lu_ent_new",
                      "lu_user_lookup_name(carol)", "lu_user_delete", "lu_error_free", "lu_ent_free",
                      "lu_end"},
            {}, {err("passwd_delete_user", "user 'carol' could not be deleted: error writing to file")},
            [] {
              EXPECT_TRUE(sandbox::exists(kCarolHome));
              EXPECT_THAT(sandbox::line_of("/etc/passwd", "carol"), Not(IsEmpty()));
            }},
        // Half accounts: the mend runs in a context of its own, before the operation's, which
        // then makes the calls of a whole account.
        Row{"PasswordOfAPasswdLineAlone",
            [] {
              sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") +
                                                     "op1:x:1005:65534::/mnt/op1:/bin/sh\n");
            },
            [] { return passwd_set_user_password("op1", sandbox::kBobHash, 0); }, 0,
            {"lu_start", "lu_ent_new", "lu_user_lookup_name(op1)", "lu_user_setpass(1)",
             "lu_nscd_flush_cache(passwd)", "lu_ent_free", "lu_end"},
            {}, {"%USER-I-INFO: Password for user op1 has been changed."},
            [] {
              EXPECT_THAT(rec::mend_calls(), ::testing::Contains("lu_user_add"));
              EXPECT_EQ(rec::contexts().front().modules, "shadow");
              EXPECT_EQ(sandbox::shadow_field("op1"), sandbox::kBobHash);
              EXPECT_EQ(sandbox::line_of("/etc/passwd", "op1"), "op1:x:1005:65534::/mnt/op1:/bin/sh");
            },
            false},
        Row{"CreateOverAShadowLineAlone",
            [] { sandbox::set_shadow_line("carol", "carol:$1$old$old:19000:0:99999:7:::"); },
            create_carol, 0,
            create_new("carol") + join("carol", "admin") + join("carol", "staff") +
                Calls{"lu_ent_free", "lu_ent_free", "lu_end"},
            {}, {"%USER-I-ADD: User carol has been created"},
            [] {
              EXPECT_THAT(rec::mend_calls(), ::testing::Contains("lu_user_delete"));
              EXPECT_EQ(sandbox::shadow_field("carol"), sandbox::kBobHash);
            },
            false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
