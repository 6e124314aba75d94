// SPDX-License-Identifier: LGPL-2.1-or-later
// A host that defines functions of the library's exported names itself. The library's
// operations run their steps through its own code all the same: creation and password change
// record the history, deletion rewrites the privilege file, the narrower setters set the aging
// fields, and none of them calls the host's function of that name.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <dlfcn.h>
#include <openssl/des.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A global of its own named pi (host_pi.cpp).
const void* host_pi_address();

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

using sandbox::kHistory;
using sandbox::kPriv;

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

// The library's own definition of the object `name`, which the host's hides from a plain use.
unsigned char* library_object(const char* name) {
  void* const library = dlopen(PASSWD_SONAME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return nullptr;
  void* const found = dlsym(library, name);
  (void)dlclose(library);
  return static_cast<unsigned char*>(found);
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

// The host's `double pi` does not become the cipher's IV; the key the host writes through the
// header (into the program's copy of pk) is still the one used.
TEST(HostSymbols, TheCipherKeepsItsOwnIvAndTheKeyTheHostWrites) {
  ASSERT_EQ(dlsym(RTLD_DEFAULT, "pi"), host_pi_address());
  const unsigned char* const own_iv = library_object("pi");
  ASSERT_NE(own_iv, nullptr);
  ASSERT_NE(static_cast<const void*>(own_iv), host_pi_address());

  const DES_cblock key = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
  DES_cblock saved;
  std::memcpy(saved, pk, sizeof saved);
  std::memcpy(pk, key, sizeof key);
  const unsigned char in[16] = "sixteen bytes..";
  unsigned char out[16] = {};
  const int result = passwd_des_encrypt(in, out, sizeof in);
  std::memcpy(pk, saved, sizeof saved);
  ASSERT_EQ(result, 0);

  DES_cblock parity_key;
  std::memcpy(parity_key, key, sizeof key);
  DES_set_odd_parity(&parity_key);
  DES_key_schedule schedule;
  ASSERT_EQ(DES_set_key_checked(&parity_key, &schedule), 0);
  DES_cblock iv;
  std::memcpy(iv, own_iv, sizeof iv);
  int position = 0;
  unsigned char expected[16] = {};
  DES_cfb64_encrypt(in, expected, sizeof in, &schedule, &iv, &position, DES_ENCRYPT);
  EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0);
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
