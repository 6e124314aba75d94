// SPDX-License-Identifier: LGPL-2.1-or-later
// MD5-crypt and SHA-512-crypt hashing through the shared library: fresh salts, a caller's
// setting, the copy into the caller's buffer, and the cases where there is no hash.
#include <crypt.h>
#include <errno.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "libpasswd.h"
#include "recorder.hpp"
#include "sandbox.hpp"

using ::testing::MatchesRegex;
using ::testing::StartsWith;

namespace {

using HashFn = int (*)(const char*, const char*, char*, int);

constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

struct HashTest : ::testing::Test {
  void SetUp() override { rec::reset(); }
  void TearDown() override { rec::reset(); }
};

// What the system's crypt makes of `password` with `setting`, or "" for no hash.
std::string system_crypt(const char* password, const char* setting) {
  crypt_data data{};
  const char* hash = crypt_rn(password, setting, &data, sizeof data);
  return hash != nullptr ? hash : "";
}

// Runs `fn` into a buffer of 512 bytes filled with 'Z' and returns the text up to the first
// null, or the whole buffer when the result was not terminated.
std::string hash_with(HashFn fn, const char* password, const char* salt, int* result = nullptr) {
  std::array<char, 512> out;
  out.fill('Z');
  const int rc = fn(password, salt, out.data(), static_cast<int>(out.size()));
  if (result != nullptr) *result = rc;
  return std::string(out.data(), strnlen(out.data(), out.size()));
}

struct FreshCase {
  const char* name;
  HashFn fn;
  const char* prefix;
  size_t salt_used;  // characters of salt in the hash
  size_t length;     // of the whole hash
};

class FreshSaltTest : public HashTest, public ::testing::WithParamInterface<FreshCase> {};

TEST_P(FreshSaltTest, HashHasPrefixSaltOfTheAlphabetAndVerifiesWithCrypt) {
  const FreshCase& c = GetParam();
  int rc = 1;
  const std::string hash = hash_with(c.fn, "s3cret pass", nullptr, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_THAT(hash, StartsWith(c.prefix));
  ASSERT_EQ(hash.size(), c.length) << hash;
  const std::string salt = hash.substr(3, c.salt_used);
  EXPECT_EQ(salt.find_first_not_of(kAlphabet), std::string::npos) << salt;
  EXPECT_EQ(hash[3 + c.salt_used], '$') << hash;
  EXPECT_EQ(system_crypt("s3cret pass", hash.c_str()), hash);
}

TEST_P(FreshSaltTest, TwoHashingsInOneSecondGetDifferentSalts) {
  const FreshCase& c = GetParam();
  const std::string first = hash_with(c.fn, "same", nullptr);
  const std::string second = hash_with(c.fn, "same", nullptr);
  ASSERT_THAT(first, StartsWith(c.prefix));
  EXPECT_NE(first.substr(0, 3 + c.salt_used), second.substr(0, 3 + c.salt_used));
}

TEST_P(FreshSaltTest, FailingRandomSourceGivesNoHashAndLeavesOutAlone) {
  const FreshCase& c = GetParam();
  rec::arm("getrandom", {.code = ENOSYS});
  int rc = 0;
  EXPECT_EQ(hash_with(c.fn, "pw", nullptr, &rc), std::string(512, 'Z'));
  EXPECT_EQ(rc, -1);
}

TEST_P(FreshSaltTest, SaltThatCryptCannotMakeGivesNoHashAndLeavesOutAlone) {
  const FreshCase& c = GetParam();
  rec::arm("crypt_gensalt_rn");
  int rc = 0;
  EXPECT_EQ(hash_with(c.fn, "pw", nullptr, &rc), std::string(512, 'Z'));
  EXPECT_EQ(rc, -1);
}

// A salt one character short is a weaker salt: no fallback to it.
TEST_P(FreshSaltTest, SaltOfTheWrongLengthGivesNoHashAndLeavesOutAlone) {
  const FreshCase& c = GetParam();
  rec::arm("short_salt");
  int rc = 0;
  EXPECT_EQ(hash_with(c.fn, "pw", nullptr, &rc), std::string(512, 'Z'));
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_SALT);
}

TEST_P(FreshSaltTest, InterruptedRandomSourceIsAskedAgain) {
  const FreshCase& c = GetParam();
  rec::arm("getrandom", {.code = EINTR});
  int rc = -1;
  const std::string hash = hash_with(c.fn, "pw", nullptr, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(system_crypt("pw", hash.c_str()), hash);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, FreshSaltTest,
    ::testing::Values(FreshCase{"Md5SaltOfEightCharacters", passwd_encrypt_password_md5, "$1$", 8, 34},
                      FreshCase{"Sha512SaltOfSixteenCharacters", passwd_encrypt_password_sha512, "$6$", 16, 106}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HashTest, FreshSaltsUseEveryCharacterOfTheAlphabet) {
  // 200 salts of 16 characters: a character of the 64 is missing by chance with a
  // probability of about 1e-20; a generator that reaches only part of the alphabet fails.
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string hash = hash_with(passwd_encrypt_password_sha512, "", nullptr);
    ASSERT_EQ(hash.size(), 106u) << hash;
    seen.insert(hash.begin() + 3, hash.begin() + 19);
  }
  EXPECT_EQ(std::string(seen.begin(), seen.end()), kAlphabet);
}

TEST_F(HashTest, CallersSettingDecidesTheMethodWhicheverFunctionIsCalled) {
  EXPECT_EQ(hash_with(passwd_encrypt_password_md5, sandbox::kAlicePassword, "$6$saltsaltsaltsalt"),
            sandbox::kAliceHash);
  EXPECT_EQ(hash_with(passwd_encrypt_password_sha512, sandbox::kBobPassword, "$1$saltsalt"),
            sandbox::kBobHash);
}

TEST_F(HashTest, StoredHashAsSettingReproducesItForTheRightPassword) {
  EXPECT_EQ(hash_with(passwd_encrypt_password_md5, sandbox::kAlicePassword, sandbox::kAliceHash),
            sandbox::kAliceHash);
  EXPECT_EQ(hash_with(passwd_encrypt_password_md5, sandbox::kBobPassword, sandbox::kBobHash),
            sandbox::kBobHash);
  EXPECT_NE(hash_with(passwd_encrypt_password_md5, "not-bob", sandbox::kBobHash), sandbox::kBobHash);
}

TEST_F(HashTest, SettingsLongerThanNineteenCharactersAreUsedWhole) {
  // A rounds parameter and yescrypt's parameters make the setting part longer than 19
  // characters; cut there, the setting would give another hash or none.
  const std::string rounds = system_crypt("pw", "$6$rounds=6000$saltsaltsaltsalt");
  ASSERT_THAT(rounds, StartsWith("$6$rounds=6000$saltsaltsaltsalt$"));
  EXPECT_EQ(hash_with(passwd_encrypt_password_md5, "pw", "$6$rounds=6000$saltsaltsaltsalt"), rounds);
  EXPECT_EQ(hash_with(passwd_encrypt_password_md5, "pw", rounds.c_str()), rounds);

  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  ASSERT_NE(crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting), nullptr);
  const std::string yescrypt = system_crypt("pw", setting);
  ASSERT_THAT(yescrypt, MatchesRegex("\\$y\\$[^$]+\\$[^$]+\\$[^$]+"));
  ASSERT_GT(std::strlen(setting), 19u);
  EXPECT_EQ(hash_with(passwd_encrypt_password_sha512, "pw", yescrypt.c_str()), yescrypt);
}

struct BadSetting {
  const char* name;
  const char* setting;
  bool crypt_token = false;  // crypt answers its failure token
};

class BadSettingTest : public HashTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingTest, GivesNoHashThroughEitherFunctionAndLeavesOutAlone) {
  for (HashFn fn : {passwd_encrypt_password_md5, passwd_encrypt_password_sha512}) {
    if (GetParam().crypt_token) rec::arm("crypt_token");
    int rc = 0;
    EXPECT_EQ(hash_with(fn, "pw", GetParam().setting, &rc), std::string(512, 'Z'));
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(passwd_last_error(), PASSWD_E_INVALID);
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, BadSettingTest,
                         ::testing::Values(BadSetting{"UnknownMethod", "$9$x"},
                                           BadSetting{"LockMark", "!"},
                                           BadSetting{"LockedHash", "!$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1"},
                                           BadSetting{"Empty", ""},
                                           BadSetting{"FailureToken", "*0"},
                                           BadSetting{"BadRounds", "$6$rounds=x$saltsalt"},
                                           // A token is never a hash, whatever the crypt.
                                           BadSetting{"CryptAnswersItsFailureToken", "$1$saltsalt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Settings whose work is past the library's caps (the check's own suite has each cap): refused
// before crypt runs, where crypt would take its time and give a hash. One row per way a setting
// raises the work.
INSTANTIATE_TEST_SUITE_P(
    PastTheCostCaps, BadSettingTest,
    ::testing::Values(BadSetting{"Sha512Rounds", "$6$rounds=1000001$saltsaltsaltsalt"},
                      BadSetting{"Sha512RoundsOfTheIssue", "$6$rounds=999999999$saltsaltsaltsalt"},
                      BadSetting{"Sha256Rounds", "$5$rounds=1000001$saltsaltsaltsalt"},
                      BadSetting{"BcryptCost", "$2b$14$abcdefghijklmnopqrstuu"},
                      BadSetting{"YescryptBlocks", "$y$jET$saltsaltsalt"},
                      BadSetting{"ScryptBlocks", "$7$EU..../....saltsaltsalt"},
                      BadSetting{"Sha1CryptRounds", "$sha1$800001$saltsalt$"},
                      BadSetting{"SunMd5Rounds", "$md5,rounds=300001$saltsalt$"},
                      BadSetting{"BsdiCount", "_/PQ9salt"},
                      BadSetting{"WholeHash", "$2y$14$abcdefghijklmnopqrstuuQBUk0tdLMullE7V2jUbfpLLoO3pD7Ze"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HashTest, SettingAtTheCostCapIsHashed) {
  const char setting[] = "$6$rounds=1000000$saltsaltsaltsalt";
  int rc = -1;
  EXPECT_EQ(hash_with(passwd_encrypt_password_sha512, "pw", setting, &rc), system_crypt("pw", setting));
  EXPECT_EQ(rc, 0);
}

TEST_F(HashTest, CopiesWithStrncpySemantics) {
  // kBobHash has 34 characters.
  std::array<char, 64> out;
  auto run = [&](int out_size) {
    out.fill('Z');
    return passwd_encrypt_password_md5(sandbox::kBobPassword, "$1$saltsalt", out.data(), out_size);
  };

  ASSERT_EQ(run(40), 0);  // padded with nulls up to out_size, nothing beyond
  EXPECT_STREQ(out.data(), sandbox::kBobHash);
  EXPECT_EQ(std::string(out.data() + 34, 7), std::string(6, '\0') + "Z");

  ASSERT_EQ(run(34), 0);  // exactly the length: no terminator
  EXPECT_EQ(std::string(out.data(), 35), std::string(sandbox::kBobHash) + "Z");

  ASSERT_EQ(run(10), 0);  // cut
  EXPECT_EQ(std::string(out.data(), 11), std::string(sandbox::kBobHash, 10) + "Z");

  ASSERT_EQ(run(0), 0);  // nothing written
  EXPECT_EQ(out[0], 'Z');

  // A negative size would make strncpy write without bound.
  EXPECT_EQ(run(-1), -1);
  EXPECT_EQ(out[0], 'Z');
}

}  // namespace
