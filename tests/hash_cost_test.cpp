// SPDX-License-Identifier: LGPL-2.1-or-later
// The caps on crypt's work for a hash or setting a caller hands to the library, read by the check
// alone (nothing here runs crypt past a cap, nor times anything): each cap with a setting at it
// and one just past it, the readings that must not slip past a cap, and the defaults of
// crypt_gensalt, chpasswd and the library's own hashing, which stay within them.
#include <crypt.h>

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "crypto/hash_cost.hpp"
#include "libpasswd.h"
#include "recorder.hpp"

using libpasswd::is_bounded_cost;

namespace {

struct CostCase {
  const char* name;
  const char* setting;
  bool bounded;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CostCase& c, std::ostream* os) { *os << c.name; }

class CostTest : public ::testing::TestWithParam<CostCase> {};

TEST_P(CostTest, IsBoundedExactlyWithinTheCap) {
  EXPECT_EQ(is_bounded_cost(GetParam().setting), GetParam().bounded) << GetParam().setting;
}

const auto kName = [](const auto& info) { return std::string(info.param.name); };

// Each cap, at it and at the least setting past it. In the scrypt family the work counts
// N x r x p x (t + 1) blocks, N at least 32 and r at least 8; yescrypt's mode "j" may take 2^21,
// scrypt's modes ("." classic, "/" write-once) and scrypt itself 2^20. Settings are spelt in the
// encoding of each method.
INSTANTIATE_TEST_SUITE_P(
    Caps, CostTest,
    ::testing::Values(
        CostCase{"Sha512RoundsAtCap", "$6$rounds=1000000$saltsaltsaltsalt", true},
        CostCase{"Sha512RoundsPastCap", "$6$rounds=1000001$saltsaltsaltsalt", false},
        CostCase{"Sha256RoundsAtCap", "$5$rounds=1000000$saltsaltsaltsalt", true},
        CostCase{"Sha256RoundsPastCap", "$5$rounds=1000001$saltsaltsaltsalt", false},
        CostCase{"Bcrypt2bAtCap", "$2b$13$abcdefghijklmnopqrstuu", true},
        CostCase{"Bcrypt2bPastCap", "$2b$14$abcdefghijklmnopqrstuu", false},
        CostCase{"Bcrypt2aAtCap", "$2a$13$abcdefghijklmnopqrstuu", true},
        CostCase{"Bcrypt2aPastCap", "$2a$14$abcdefghijklmnopqrstuu", false},
        CostCase{"Bcrypt2xAtCap", "$2x$13$abcdefghijklmnopqrstuu", true},
        CostCase{"Bcrypt2xPastCap", "$2x$14$abcdefghijklmnopqrstuu", false},
        CostCase{"Bcrypt2yAtCap", "$2y$13$abcdefghijklmnopqrstuu", true},
        CostCase{"Bcrypt2yPastCap", "$2y$14$abcdefghijklmnopqrstuu", false},
        // N = 2^16, r = 32; N = 2^17.
        CostCase{"YescryptAtCap", "$y$jDT$saltsaltsalt", true},
        CostCase{"YescryptPastCap", "$y$jET$saltsaltsalt", false},
        CostCase{"GostYescryptAtCap", "$gy$jDT$saltsaltsalt", true},
        CostCase{"GostYescryptPastCap", "$gy$jET$saltsaltsalt", false},
        // N = 32, r = 65536: 2^21; r = 65537, the least count past it.
        CostCase{"YescryptLeastNAtCap", "$y$j2w9rD$saltsaltsalt", true},
        CostCase{"YescryptLeastNPastCap", "$y$j2w9rE$saltsaltsalt", false},
        // N = 16 counts as 32: 2^22 with r = 131072.
        CostCase{"YescryptSmallerNCountsAsLeast", "$y$j1wPrD$saltsaltsalt", false},
        // r = 1 counts as 8: N = 2^18 is at the cap, 2^19 past it.
        CostCase{"YescryptSmallRAtCap", "$y$jF.$saltsaltsalt", true},
        CostCase{"YescryptSmallRPastCap", "$y$jG.$saltsaltsalt", false},
        // t = 1 doubles the count: N = 2^15 and 2^16 with r = 32.
        CostCase{"YescryptTimeAtCap", "$y$jCT/.$saltsaltsalt", true},
        CostCase{"YescryptTimePastCap", "$y$jDT/.$saltsaltsalt", false},
        // p = 2 likewise.
        CostCase{"YescryptLanesAtCap", "$y$jCT..$saltsaltsalt", true},
        CostCase{"YescryptLanesPastCap", "$y$jDT..$saltsaltsalt", false},
        // scrypt's modes in yescrypt's field: 2^20, N = 2^15 and 2^16 with r = 32.
        CostCase{"YescryptClassicAtCap", "$y$.CT$saltsaltsalt", true},
        CostCase{"YescryptClassicPastCap", "$y$.DT$saltsaltsalt", false},
        CostCase{"YescryptWriteOnceAtCap", "$y$/CT$saltsaltsalt", true},
        CostCase{"YescryptWriteOncePastCap", "$y$/DT$saltsaltsalt", false},
        // N's exponent, then r and p in five characters each, lowest first: N = 2^15, r = 32.
        CostCase{"ScryptAtCap", "$7$DU..../....saltsaltsalt", true},
        CostCase{"ScryptPastCap", "$7$EU..../....saltsaltsalt", false},
        CostCase{"ScryptLanesAtCap", "$7$CU....0....saltsaltsalt", true},
        CostCase{"ScryptLanesPastCap", "$7$DU....0....saltsaltsalt", false},
        // N = 32, r = 32768 and 32769.
        CostCase{"ScryptLeastNAtCap", "$7$3..6../....saltsaltsalt", true},
        CostCase{"ScryptLeastNPastCap", "$7$3/.6../....saltsaltsalt", false},
        // N = 16 counted as 32, r = 8: p = 4096 is at the cap, 4097 past it.
        CostCase{"ScryptSmallerNAtCap", "$7$26....../..saltsaltsalt", true},
        CostCase{"ScryptSmallerNPastCap", "$7$26...././..saltsaltsalt", false},
        // N = 2^10, r = 1 counted as 8: p = 128 is at the cap, 129 past it.
        CostCase{"ScryptSmallRAtCap", "$7$8/.....0...saltsaltsalt", true},
        CostCase{"ScryptSmallRPastCap", "$7$8/..../0...saltsaltsalt", false},
        CostCase{"Sha1CryptAtCap", "$sha1$800000$saltsalt$", true},
        CostCase{"Sha1CryptPastCap", "$sha1$800001$saltsalt$", false},
        CostCase{"SunMd5AtCap", "$md5,rounds=300000$saltsalt$", true},
        CostCase{"SunMd5PastCap", "$md5,rounds=300001$saltsalt$", false},
        // crypt takes "$md5$rounds=" as well.
        CostCase{"SunMd5DollarAtCap", "$md5$rounds=300000$saltsalt$", true},
        CostCase{"SunMd5DollarPastCap", "$md5$rounds=300001$saltsalt$", false},
        // The count of 24 bits, lowest character first: 3,000,000 and 3,000,001.
        CostCase{"BsdiAtCap", "_.PQ9salt", true},
        CostCase{"BsdiPastCap", "_/PQ9salt", false}),
    kName);

// Texts that crypt would read as a count past the cap, written to slip past a careless reading;
// and a count given twice.
INSTANTIATE_TEST_SUITE_P(
    Readings, CostTest,
    ::testing::Values(
        // crypt reads SHA-1-crypt's count with the C library: leading zeros, a sign, 32 or 64
        // bits. 2^32 + 800000 and 2^64 + 800000 wrap to the cap; -1 is the largest count.
        CostCase{"LeadingZerosAtCap", "$sha1$000800000$saltsalt$", true},
        CostCase{"LeadingZerosPastCap", "$sha1$000800001$saltsalt$", false},
        CostCase{"CountWrappingAt32Bits", "$sha1$4295767296$saltsalt$", false},
        CostCase{"CountWrappingAt64Bits", "$sha1$18446744073710351616$saltsalt$", false},
        CostCase{"NegativeCount", "$sha1$-1$saltsalt$", false},
        CostCase{"CountWithPlusSign", "$sha1$+800001$saltsalt$", false},
        CostCase{"RoundsGivenTwice", "$6$rounds=1000000$rounds=1000001$saltsalt", false},
        // Unlocking leaves the hash behind the marks.
        CostCase{"BehindLockMarks", "!!$6$rounds=1000001$saltsalt", false},
        // Parameter bits that crypt ignores, in front of a count past the cap.
        CostCase{"YescryptUnknownParameterBits", "$y$jETD$saltsaltsalt", false}),
    kName);

// No parameters to read: fixed costs, the defaults, and texts that crypt refuses at once. Whole
// hashes count as their settings.
INSTANTIATE_TEST_SUITE_P(
    Fixed, CostTest,
    ::testing::Values(
        CostCase{"Null", nullptr, true},
        CostCase{"Empty", "", true},
        CostCase{"LockMark", "!", true},
        CostCase{"Disabled", "*", true},
        CostCase{"UnknownMethod", "$9$saltsalt", true},
        CostCase{"Md5Crypt", "$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1", true},
        CostCase{"Des", "bFWDK9Hc9d4/M", true},
        CostCase{"Nt", "$3$$8846f7eaee8fb117ad06bdd830b7586c", true},
        CostCase{"SunMd5BasicRounds", "$md5$saltsalt$", true},
        // What chpasswd makes by default (through PAM) and with -c SHA512 and -c SHA256.
        CostCase{"ChpasswdDefault",
                 "$y$j9T$o7vgk4.4y4AYp1IqictaD.$hNjcUOqM1KAdvd.OaYKwnamE0QXoTaZ5UHkpPeZjB74",
                 true},
        CostCase{"ChpasswdSha512",
                 "$6$/W04/ecaGy2Hjgkx$4/5p4dVFhJ48KYaO7Em/KcWARbAptqLmkih5lhqk8whp4GE4ymyojHlzOczzZd"
                 ".6UIh8htz2dp8hJoSIPBRVJ/",
                 true},
        CostCase{"ChpasswdSha256",
                 "$5$CQOZVWIr9LUHlWAK$tDy606jO65Qcs0xD6v1kfX/fNXiFQbqnYJ5L6oOl9V6", true}),
    kName);

// crypt_gensalt draws the counts of SHA-1-crypt and SunMD5 at random: several of each.
TEST(CostDefaultsTest, EveryDefaultOfCryptGensaltAndItsHashAreWithinTheCaps) {
  for (const char* prefix : {"$y$", "$gy$", "$7$", "$2b$", "$2a$", "$2y$", "$6$", "$5$", "$sha1",
                             "$md5", "$1$", "_", "", "$3$"}) {
    for (int i = 0; i < 20; ++i) {
      std::array<char, CRYPT_GENSALT_OUTPUT_SIZE> setting{};
      ASSERT_NE(crypt_gensalt_rn(prefix, 0, nullptr, 0, setting.data(), setting.size()), nullptr)
          << prefix;
      EXPECT_TRUE(is_bounded_cost(setting.data())) << setting.data();
      if (i > 0) continue;
      crypt_data data{};
      const char* hash = crypt_rn("pw", setting.data(), &data, sizeof data);
      ASSERT_NE(hash, nullptr) << setting.data();
      EXPECT_TRUE(is_bounded_cost(hash)) << hash;
    }
  }
}

TEST(CostDefaultsTest, TheLibrarysOwnHashesAreWithinTheCaps) {
  for (auto* fn : {passwd_encrypt_password_md5, passwd_encrypt_password_sha512}) {
    std::array<char, 256> hash{};
    ASSERT_EQ(fn("pw", nullptr, hash.data(), static_cast<int>(hash.size())), 0);
    EXPECT_TRUE(is_bounded_cost(hash.data())) << hash.data();
  }
}

// A later libcrypt may run a method whose parameters the check cannot read: it is refused.
TEST(CostUnknownMethodTest, MethodThatCryptRunsAndTheCheckCannotReadIsRefused) {
  rec::reset();
  ASSERT_TRUE(is_bounded_cost("$9$saltsalt"));
  rec::arm("crypt_checksalt", {.code = CRYPT_SALT_OK});
  EXPECT_FALSE(is_bounded_cost("$9$saltsalt"));
  rec::reset();
}

}  // namespace
