// SPDX-License-Identifier: LGPL-2.1-or-later
// Verification of a password against the sandboxed shadow file.
#include <crypt.h>
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <cstring>
#include <string>

#include "fixture.hpp"
#include "libpasswd.h"

namespace {

struct VerifyTest : SandboxTest {};

std::string system_crypt(const char* password, const char* setting) {
  crypt_data data{};
  const char* hash = crypt_rn(password, setting, &data, sizeof data);
  return hash != nullptr ? hash : "";
}

std::string yescrypt_setting() {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  const char* made = crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting);
  return made != nullptr ? made : "";
}

TEST_F(VerifyTest, FixtureHashesOfBothMethodsMatchOnlyTheirPassword) {
  EXPECT_EQ(passwd_validate_password("alice", "alice-pw"), 1);
  EXPECT_EQ(passwd_validate_password("bob", "bob-pw"), 1);
  EXPECT_EQ(passwd_validate_password("alice", "bob-pw"), 0);
  EXPECT_EQ(passwd_validate_password("bob", "bob-pW"), 0);
  EXPECT_EQ(passwd_validate_password("bob", ""), 0);
}

TEST_F(VerifyTest, UnknownAccountIsMinusTwo) {
  EXPECT_EQ(passwd_validate_password("carol", "alice-pw"), -2);
  // Names are compared whole.
  EXPECT_EQ(passwd_validate_password("alic", "alice-pw"), -2);
}

TEST_F(VerifyTest, NullArgumentsAreRefusedBeforeTheShadowFileIsRead) {
  ASSERT_EQ(unlink("/etc/shadow"), 0);
  EXPECT_EQ(passwd_validate_password(nullptr, "alice-pw"), -1);
  EXPECT_EQ(passwd_validate_password("alice", nullptr), -1);
  // What reading would have answered.
  EXPECT_EQ(passwd_validate_password("alice", "alice-pw"), -2);
}

struct StoredCase {
  const char* name;
  const char* setting;  // hashed with "secret" for the stored field; null: `field` as it is
  const char* mark;     // put in front of the stored hash
  const char* field;
  const char* candidate;
  int expected;
  const char* tail = "";  // put after the stored hash
  friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class StoredHashTest : public VerifyTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(StoredHashTest, Verifies) {
  const StoredCase& c = GetParam();
  std::string stored = c.field != nullptr ? c.field : "";
  if (c.setting != nullptr) {
    const std::string setting = *c.setting == '\0' ? yescrypt_setting() : c.setting;
    stored = c.mark + system_crypt("secret", setting.c_str()) + c.tail;
    ASSERT_GT(stored.size(), std::strlen(c.mark) + 20) << stored;
  }
  sandbox::set_shadow_line("alice", "alice:" + stored + ":19000:0:99999:7:::");
  EXPECT_EQ(passwd_validate_password("alice", c.candidate), c.expected) << stored;
}

// A setting of "" stands for a fresh yescrypt setting.
INSTANTIATE_TEST_SUITE_P(
    Hashes, StoredHashTest,
    ::testing::Values(
        StoredCase{"Sha512WithRounds", "$6$rounds=6000$saltsaltsaltsalt", "", nullptr, "secret", 1},
        StoredCase{"Sha512WithRoundsWrongPassword", "$6$rounds=6000$saltsaltsaltsalt", "", nullptr, "Secret", 0},
        StoredCase{"Md5WithLongSalt", "$1$saltsaltsalt", "", nullptr, "secret", 1},
        StoredCase{"Yescrypt", "", "", nullptr, "secret", 1},
        StoredCase{"YescryptWrongPassword", "", "", nullptr, "secre", 0},
        // A locked account's stored text is no setting: no hash can be made to compare.
        StoredCase{"LockedHash", "$6$saltsaltsaltsalt", "!", nullptr, "secret", -3},
        StoredCase{"NoPasswordYet", nullptr, "", "!!", "secret", -3},
        StoredCase{"Disabled", nullptr, "", "*", "secret", -3},
        // The failure token of a crypt is never a hash, not even its own.
        StoredCase{"FailureTokenStored", nullptr, "", "*0", "secret", -3},
        StoredCase{"Empty", nullptr, "", "", "", -3},
        // crypt reads only the setting part of the stored field: text after a whole hash is
        // not part of what it makes, and such a field matches no password.
        StoredCase{"Sha512WithTextAfterIt", "$6$saltsaltsaltsalt", "", nullptr, "secret", 0, "x"},
        StoredCase{"Md5WithTextAfterIt", "$1$saltsalt", "", nullptr, "secret", 0, "$"}),
    [](const auto& info) { return std::string(info.param.name); });

// The shadow lookup answering an error: the account is not known to be there, and the reason
// says why (memory, a source that could not be read, or no entry).
struct LookupCase {
  const char* name;
  int code;
  int reason;
  friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }
};

class ShadowLookupTest : public VerifyTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ShadowLookupTest, FailsWithItsReason) {
  rec::arm("getspnam_r", {.code = GetParam().code});
  EXPECT_EQ(passwd_validate_password("alice", sandbox::kAlicePassword), -2);
  EXPECT_EQ(passwd_last_error(), GetParam().reason);
  // Only that lookup.
  EXPECT_EQ(passwd_validate_password("alice", sandbox::kAlicePassword), 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, ShadowLookupTest,
                         ::testing::Values(LookupCase{"OutOfMemory", ENOMEM, PASSWD_E_NOMEM},
                                           LookupCase{"ReadError", EIO, PASSWD_E_STORAGE},
                                           LookupCase{"NoEntry", ENOENT, PASSWD_E_NO_USER}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each verification reads the entry into buffers of its own: a read in another thread cannot
// change the hash under the comparison.
TEST_F(VerifyTest, ThreadsVerifyingDifferentAccountsAtOnceEachGetTheirOwnAnswer) {
  constexpr int kRounds = 300;
  int wrong[2] = {0, 0};
  const auto verify = [&](int i, const char* user, const char* password) {
    for (int round = 0; round < kRounds; ++round) {
      wrong[i] += passwd_validate_password(user, password) == 1 ? 0 : 1;
    }
  };
  std::thread a(verify, 0, "alice", sandbox::kAlicePassword);
  std::thread b(verify, 1, "bob", sandbox::kBobPassword);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
