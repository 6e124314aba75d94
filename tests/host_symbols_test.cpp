// SPDX-License-Identifier: LGPL-2.1-or-later
// A host that defines functions of the library's exported names itself. The library's
// operations run their steps through its own code all the same: creation and password change
// record the history, deletion rewrites the privilege file, the narrower setters set the aging
// fields, and none of them calls the host's function of that name.
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The host's own definitions. The binary exports its symbols, so the dynamic linker finds these
// before the library's: a call the library made through its own exported name would land here.
// Each says it was called and fails, so such a call would also fail the operation.
extern "C" int passwd_save_old_pass(const char*, const char*, int) noexcept {
  rec::note_call("host passwd_save_old_pass");
  return -1;
}
extern "C" int passwd_change_user_priv_lvl(const char*, int) noexcept {
  rec::note_call("host passwd_change_user_priv_lvl");
  return -1;
}
extern "C" int passwd_set_last_change_lifetime_password(const char*, int, int) noexcept {
  rec::note_call("host passwd_set_last_change_lifetime_password");
  return -1;
}
extern "C" int passwd_add_user_with_groups(const char*, const char*, const char*, int, int, int,
                                           const char* const*, unsigned int) noexcept {
  rec::note_call("host passwd_add_user_with_groups");
  return -1;
}

namespace {

constexpr char kHistory[] = "/mnt/net_fs/mnt/config/etc/opasswd";
constexpr char kPriv[] = "/etc/users_priv_lvl";

// Stored and recorded as they are: no step reads them as hashes.
constexpr char kCarolHash[] = "$6$hostsalt$carol";
constexpr char kAliceNewHash[] = "$6$hostsalt$alice";

// The library's own definition of `name`, which the host's hides from a plain call.
template <class Function>
Function* library_function(Function* /*host*/, const char* name) {
  void* const library = dlopen(PASSWD_SONAME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return nullptr;
  void* const found = dlsym(library, name);
  (void)dlclose(library);  // the handle only counted a reference: the library stays loaded
  return reinterpret_cast<Function*>(found);
}

struct HostSymbolsTest : SandboxTest {
  void TearDown() override { EXPECT_THAT(rec::calls_starting("host "), IsEmpty()); }
};

TEST(HostSymbols, TheHostsDefinitionsAreTheOnesTheDynamicLinkerFindsFirst) {
  // Without this the other tests would show nothing: the names must resolve to the host.
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "passwd_save_old_pass"),
            reinterpret_cast<void*>(&passwd_save_old_pass));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "passwd_change_user_priv_lvl"),
            reinterpret_cast<void*>(&passwd_change_user_priv_lvl));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "passwd_set_last_change_lifetime_password"),
            reinterpret_cast<void*>(&passwd_set_last_change_lifetime_password));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "passwd_add_user_with_groups"),
            reinterpret_cast<void*>(&passwd_add_user_with_groups));
}

TEST_F(HostSymbolsTest, CreationRecordsTheFirstHistoryEntryItself) {
  const std::string hash = kCarolHash;
  ASSERT_EQ(passwd_add_user("carol", hash.c_str(), nullptr, 3, 0, 0), 0);
  EXPECT_EQ(sandbox::read_file(kHistory), "carol:1:" + hash + "\n");
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol").rfind("carol:x:", 0), 0u);
  EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-ADD: User carol has been created"}));
}

TEST_F(HostSymbolsTest, CreationWithGroupsRecordsTheFirstHistoryEntryItself) {
  const auto add_with_groups =
      library_function(&passwd_add_user_with_groups, "passwd_add_user_with_groups");
  ASSERT_NE(add_with_groups, nullptr);
  ASSERT_NE(add_with_groups, &passwd_add_user_with_groups);
  const std::string hash = kCarolHash;
  const char* groups[] = {"staff"};
  ASSERT_EQ(add_with_groups("carol", hash.c_str(), nullptr, 3, 0, 0, groups, 1), 0);
  EXPECT_EQ(sandbox::read_file(kHistory), "carol:1:" + hash + "\n");
  EXPECT_EQ(sandbox::line_of("/etc/group", "staff"), "staff:x:50:alice,carol");
  EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-ADD: User carol has been created"}));
}

TEST_F(HostSymbolsTest, PasswordChangeRecordsTheHistoryItself) {
  const std::string hash = kAliceNewHash;
  ASSERT_EQ(passwd_set_user_password("alice", hash.c_str(), 3), 0);
  EXPECT_EQ(sandbox::shadow_field("alice"), hash);
  EXPECT_EQ(sandbox::read_file(kHistory), "alice:1:" + hash + "\n");
  EXPECT_THAT(rec::events(),
              ElementsAre(rec::Line{6, "%USER-I-INFO: Password for user alice has been changed."}));
}

TEST_F(HostSymbolsTest, DeletionRemovesThePrivilegeLinesItself) {
  sandbox::write_file(kPriv, "alice:1\nbob:5\n");
  ASSERT_EQ(passwd_delete_user("bob"), 0);
  EXPECT_EQ(sandbox::read_file(kPriv), "alice:1\n");
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "bob"), "");
  EXPECT_THAT(rec::events(), ElementsAre(rec::Line{6, "%USER-I-DEL: User bob has been removed"}));
}

TEST_F(HostSymbolsTest, NarrowerAgingSettersSetTheFieldsThemselves) {
  ASSERT_EQ(passwd_set_last_change_password("alice", 21000), 0);
  ASSERT_EQ(passwd_set_lifetime_password("alice", 45), 0);
  EXPECT_EQ(sandbox::shadow_field("alice", 2), "21000");
  EXPECT_EQ(sandbox::shadow_field("alice", 4), "45");
  // A refusal still names the operation the setters share.
  ASSERT_EQ(passwd_set_lifetime_password("alice", -2), -1);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre("%USER-E-ERR: <passwd_set_last_change_lifetime_password> invalid "
                          "lifetime value -2"));
}

}  // namespace
