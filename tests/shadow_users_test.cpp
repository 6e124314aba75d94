// SPDX-License-Identifier: LGPL-2.1-or-later
// Listing the accounts of the sandboxed shadow file into the caller's records.
#include <shadow.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "shadow_lock.hpp"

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

// The lock that shadow-utils and pam_unix take before they change the shadow file is held from
// before the open until after the last entry, and given back.
TEST_F(ShadowUsersTest, HoldsTheShadowLockAroundTheWholeEnumeration) {
  auto records = blank(10);
  int count = 10;
  crypto_faults::probe_shadow_lock(true);
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  crypto_faults::probe_shadow_lock(false);
  EXPECT_EQ(count, 4);  // root, nobody, alice, bob
  EXPECT_THAT(crypto_faults::shadow_lock_during_reads(), ElementsAre(true, true, true, true, true));
  // Not glibc's lckpwdf: its alarm would cancel the host's own.
  EXPECT_THAT(crypto_faults::shadow_calls(),
              ElementsAre("fgetspent_r", "fgetspent_r", "fgetspent_r", "fgetspent_r",
                          "fgetspent_r"));
  EXPECT_FALSE(shadow_lock::held_elsewhere());
}

// A holder of the lock is waited for, without a signal: the host's alarm and its handler stay.
TEST_F(ShadowUsersTest, WaitsForAnotherHolderWithoutTouchingTheHostsAlarm) {
  struct sigaction mine {};
  mine.sa_handler = [](int) {};
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGALRM, &mine, &before), 0);
  (void)alarm(1000);
  shadow_lock::Holder holder;
  ASSERT_TRUE(holder.holding());
  holder.release(200);

  auto records = blank(10);
  int count = 10;
  EXPECT_EQ(passwd_get_users(records.data(), &count), 0);
  EXPECT_EQ(count, 4);
  const unsigned left = alarm(0);
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGALRM, &before, &now), 0);
  EXPECT_GT(left, 0u) << "the host's alarm was cancelled";
  EXPECT_EQ(now.sa_handler, mine.sa_handler);
}

TEST_F(ShadowUsersTest, LockThatCannotBeTakenIsMinusTwoAndLeavesTheCount) {
  // The lock file is never opened through a symbolic link.
  ASSERT_EQ(symlink("/etc/passwd", "/etc/.pwd.lock"), 0);
  auto records = blank(2);
  int count = 2;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(records[0].name[0], 'Z');
  EXPECT_THAT(crypto_faults::shadow_calls(), ::testing::IsEmpty());
}

TEST_F(ShadowUsersTest, MissingShadowFileIsMinusTwoAndReleasesTheLock) {
  ASSERT_EQ(unlink("/etc/shadow"), 0);
  auto records = blank(2);
  int count = 2;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(shadow_lock::held_elsewhere());
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot open /etc/shadow: No such file or directory"}));
}

// A read that fails ends the list short of the file's end: no list, -2, the count as it was
// and a line that says why; the locks are released. A directory in the file's place fails the
// first read; a disk error the second, after one entry was written.
TEST_F(ShadowUsersTest, ReadErrorIsMinusTwoAndSaysSo) {
  ASSERT_EQ(unlink("/etc/shadow"), 0);
  ASSERT_EQ(mkdir("/etc/shadow", 0700), 0);
  auto records = blank(3);
  int count = 3;
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(rmdir("/etc/shadow"), 0);
  sandbox::write_file("/etc/shadow", kThreeEntries, 0640);
  rec::arm("fgetspent_r", {.nth = 2, .code = EIO});
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_STORAGE);
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(shadow_lock::held_elsewhere());
  // Memory that ran out is told apart.
  rec::arm("fgetspent_r", {.nth = 1, .code = ENOMEM});
  EXPECT_EQ(passwd_get_users(records.data(), &count), -2);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_NOMEM);
  EXPECT_EQ(count, 3);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "Cannot read /etc/shadow: Is a directory"},
                          rec::Line{3, "Cannot read /etc/shadow: Input/output error"},
                          rec::Line{3, "Cannot read /etc/shadow: Cannot allocate memory"}));
}

// A host that starts a program while another thread lists the accounts must not hand it a
// descriptor of the shadow file.
TEST_F(ShadowUsersTest, ReadsTheShadowFileThroughADescriptorClosedOnExec) {
  auto records = blank(2);
  int count = 2;
  ASSERT_EQ(passwd_get_users(records.data(), &count), 0);
  EXPECT_THAT(crypto_faults::shadow_stream_cloexec(), ElementsAre(true, true));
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
