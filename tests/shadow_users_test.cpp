// SPDX-License-Identifier: LGPL-2.1-or-later
// Listing the accounts of the sandboxed shadow file into the caller's records.
#include <shadow.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "crypto_faults.hpp"
#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;

namespace {

static_assert(sizeof(passwd_shadow_record) == 4096);
static_assert(offsetof(passwd_shadow_record, hash) == 2048);

constexpr char kThreeEntries[] =
    "root:*:19000:0:99999:7:::\n"
    "alice:$6$saltsaltsaltsalt$abc:19000:0:99999:7:::\n"
    "bob:!:19000:0:99999:7:::\n";

struct ShadowUsersTest : SandboxTest {
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    crypto_faults::reset();
  }
  // Records filled with 'Z', so that what was not written shows.
  static std::vector<passwd_shadow_record> blank(size_t n) {
    std::vector<passwd_shadow_record> records(n);
    std::memset(records.data(), 'Z', n * sizeof(passwd_shadow_record));
    return records;
  }
};

struct CountCase {
  const char* name;
  int count;
  int filled;
};

class CountTest : public ShadowUsersTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountTest, FillsAtMostTheCountInFileOrderAndLeavesTheRestAlone) {
  sandbox::write_file("/etc/shadow", kThreeEntries, 0640);
  auto records = blank(4);
  int count = GetParam().count;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  ASSERT_EQ(count, GetParam().filled);
  const char* names[] = {"root", "alice", "bob"};
  const char* hashes[] = {"*", "$6$saltsaltsaltsalt$abc", "!"};
  for (int i = 0; i < count; ++i) {
    EXPECT_STREQ(records[i].name, names[i]);
    EXPECT_STREQ(records[i].hash, hashes[i]);
    // The bytes after a field's terminator are left as they were.
    EXPECT_EQ(records[i].name[std::strlen(names[i]) + 1], 'Z');
    EXPECT_EQ(records[i].hash[std::strlen(hashes[i]) + 1], 'Z');
  }
  EXPECT_EQ(records[count].name[0], 'Z');
  EXPECT_EQ(records[count].hash[0], 'Z');
}

// The records given hold 4, but only the count on entry counts.
INSTANTIATE_TEST_SUITE_P(Counts, CountTest,
                         ::testing::Values(CountCase{"MoreThanTheFileHolds", 10, 3},
                                           CountCase{"FewerThanTheFileHolds", 2, 2},
                                           CountCase{"Zero", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShadowUsersTest, RefusedArgumentsLeaveTheCountAndTakeNoLock) {
  auto records = blank(1);
  int count = -1;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -1);
  EXPECT_EQ(count, -1);
  count = 5;
  EXPECT_EQ(passwd_get_users(nullptr, &count), -1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(passwd_get_users(records.data(), nullptr), -1);
  EXPECT_TRUE(crypto_faults::shadow_calls().empty());
}

TEST_F(ShadowUsersTest, OverLongFieldsAreCutTo2047Characters) {
  const std::string name(3000, 'n');
  const std::string hash = "$6$" + std::string(2997, 'h');
  sandbox::write_file("/etc/shadow", "root:*:19000::::::\n" + name + ":" + hash + ":19000::::::\n", 0640);
  auto records = blank(2);
  int count = 2;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::string(records[1].name), name.substr(0, 2047));
  EXPECT_EQ(std::string(records[1].hash), hash.substr(0, 2047));
  EXPECT_STREQ(records[0].name, "root");
}

TEST_F(ShadowUsersTest, HoldsTheShadowLockAroundTheWholeEnumeration) {
  auto records = blank(10);
  int count = 10;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  EXPECT_EQ(count, 4);  // root, nobody, alice, bob
  EXPECT_THAT(crypto_faults::shadow_calls(),
              ElementsAre("lckpwdf", "fgetspent_r", "fgetspent_r", "fgetspent_r", "fgetspent_r",
                          "fgetspent_r", "ulckpwdf"));
  // Released: glibc refuses the lock a second time in a process that holds it.
  ASSERT_EQ(lckpwdf(), 0);
  EXPECT_EQ(ulckpwdf(), 0);
}

// A host that starts a program while another thread lists the accounts must not hand it a
// descriptor of the shadow file.
TEST_F(ShadowUsersTest, ReadsTheShadowFileThroughADescriptorClosedOnExec) {
  auto records = blank(2);
  int count = 2;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  EXPECT_THAT(crypto_faults::shadow_stream_cloexec(), ElementsAre(true, true));
}

TEST_F(ShadowUsersTest, LockThatCannotBeTakenIsMinusTwoAndLeavesTheCount) {
  rec::arm("lckpwdf");
  auto records = blank(2);
  int count = 2;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(records[0].name[0], 'Z');
  EXPECT_THAT(crypto_faults::shadow_calls(), ElementsAre("lckpwdf"));
}

TEST_F(ShadowUsersTest, MissingShadowFileIsMinusTwoAndReleasesTheLock) {
  ASSERT_EQ(unlink("/etc/shadow"), 0);
  auto records = blank(2);
  int count = 2;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(count, 2);
  EXPECT_THAT(crypto_faults::shadow_calls(), ElementsAre("lckpwdf", "ulckpwdf"));
  ASSERT_EQ(lckpwdf(), 0);
  EXPECT_EQ(ulckpwdf(), 0);
}

// An entry whose texts need more than the first buffer holds is read again into a larger one,
// and the entries after it follow.
TEST_F(ShadowUsersTest, EntryLongerThanTheFirstBufferIsReadWholeAndTheRestFollow) {
  const std::string hash = "$6$" + std::string(6000, 'h');
  sandbox::write_file("/etc/shadow",
                      "root:*:19000::::::\nlong:" + hash + ":19000::::::\nbob:!:19000::::::\n",
                      0640);
  auto records = blank(3);
  int count = 3;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(records[1].name, "long");
  EXPECT_EQ(std::string(records[1].hash), hash.substr(0, 2047));
  EXPECT_STREQ(records[2].name, "bob");
}

// Listings in two threads at once: each gets the whole file, entry by entry, in its records.
TEST_F(ShadowUsersTest, ThreadsListingAtOnceEachGetEveryEntry) {
  sandbox::write_file("/etc/shadow", kThreeEntries, 0640);
  constexpr int kRounds = 300;
  int wrong[2] = {0, 0};
  const auto list = [&](int i) {
    for (int round = 0; round < kRounds; ++round) {
      auto records = blank(4);
      int count = 4;
      const bool right = passwd_get_users(records.data(), &count) == 0 && count == 3 &&
                         std::strcmp(records[0].name, "root") == 0 &&
                         std::strcmp(records[1].hash, "$6$saltsaltsaltsalt$abc") == 0 &&
                         std::strcmp(records[2].name, "bob") == 0 &&
                         std::strcmp(records[2].hash, "!") == 0;
      wrong[i] += right ? 0 : 1;
    }
  };
  std::thread a(list, 0);
  std::thread b(list, 1);
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
