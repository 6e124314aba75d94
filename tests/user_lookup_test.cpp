// SPDX-License-Identifier: LGPL-2.1-or-later
// Looking one account up in the sandboxed account database.
#include <errno.h>
#include <pwd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <memory>
#include <string>

#include "crypto_faults.hpp"
#include "fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Returns the record to the library that allocated it. unique_ptr does not call the deleter for
// null, so failed lookups never get here.
struct FreeUser {
  void operator()(struct passwd* user) const noexcept { passwd_user_free(user); }
};
using User = std::unique_ptr<struct passwd, FreeUser>;

User lookup(const char* name) { return User(passwd_user_lookup(name)); }

// The strings of alice's entry all differ, which lets CopyFailureTest pick out one copy by its
// text. The differing shells let the thread test tell alice from bob.
constexpr char kAccounts[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:1001:Alice Liddell,,,:/home/alice:/bin/sh\n"
    "bob:x:1002:1002::/home/bob:/usr/bin/clish\n";

struct UserLookupTest : SandboxTest {
  void SetUp() override {
    SandboxTest::SetUp();
    // A skip in the base SetUp() only returns from that function. Without this check the write
    // below would throw where there is no sandbox.
    if (IsSkipped()) return;
    crypto_faults::reset();
    sandbox::write_file("/etc/passwd", kAccounts);
  }
  // Clears a fault that a test armed but did not use up, so it cannot hit the next test.
  void TearDown() override { crypto_faults::reset(); }
};

TEST_F(UserLookupTest, CopiesTheRecordWithoutThePasswordField) {
  User alice = lookup("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_STREQ(alice->pw_name, "alice");
  // The file has "x" here; the copy must hold null instead.
  EXPECT_EQ(alice->pw_passwd, nullptr);
  EXPECT_EQ(alice->pw_uid, 1001u);
  EXPECT_EQ(alice->pw_gid, 1001u);
  EXPECT_STREQ(alice->pw_gecos, "Alice Liddell,,,");
  EXPECT_STREQ(alice->pw_dir, "/home/alice");
  EXPECT_STREQ(alice->pw_shell, "/bin/sh");
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(UserLookupTest, CopiesSurviveLaterLookupsAndChanges) {
  User alice = lookup("alice");
  ASSERT_NE(alice, nullptr);
  // Drops bob and changes each of alice's fields but the name, so a first record that pointed into
  // shared storage would show the new values below.
  sandbox::write_file("/etc/passwd", "alice:x:7:7:other:/other:/bin/false\n");
  User again = lookup("alice");
  User bob = lookup("bob");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(bob, nullptr);
  EXPECT_STREQ(again->pw_shell, "/bin/false");
  EXPECT_STREQ(alice->pw_name, "alice");
  EXPECT_STREQ(alice->pw_gecos, "Alice Liddell,,,");
  EXPECT_STREQ(alice->pw_dir, "/home/alice");
  EXPECT_STREQ(alice->pw_shell, "/bin/sh");
  EXPECT_EQ(alice->pw_uid, 1001u);
}

TEST_F(UserLookupTest, UnknownOrPartialNameIsNullWithoutMessage) {
  EXPECT_EQ(lookup("carol"), nullptr);
  // "ali" is a prefix of an entry and "alice2" has an entry as its prefix, so a comparison cut to
  // either length would be caught.
  EXPECT_EQ(lookup("ali"), nullptr);
  EXPECT_EQ(lookup("alice2"), nullptr);
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(UserLookupTest, FirstOfTwoEntriesWithTheSameNameWins) {
  sandbox::write_file("/etc/passwd", std::string(kAccounts) + "alice:x:2001:2001:second:/second:/bin/sh\n");
  User alice = lookup("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->pw_uid, 1001u);
  EXPECT_STREQ(alice->pw_dir, "/home/alice");
}

TEST_F(UserLookupTest, EntryTooLongForTheFirstBufferNeitherHidesLaterOnesNorItself) {
  const std::string gecos(10000, 'g');
  // The long entry stands first, so the search for bob has to get past it; the lookup of "long"
  // then needs all 10000 characters back.
  sandbox::write_file("/etc/passwd", "long:x:900:900:" + gecos + ":/home/long:/bin/sh\n" + kAccounts);
  User bob = lookup("bob");
  ASSERT_NE(bob, nullptr);
  EXPECT_EQ(bob->pw_uid, 1002u);
  User long_one = lookup("long");
  ASSERT_NE(long_one, nullptr);
  EXPECT_EQ(std::string(long_one->pw_gecos), gecos);
  EXPECT_STREQ(long_one->pw_shell, "/bin/sh");
}

struct CopyCase {
  const char* name;
  const char* text;
};

// Reuses the account fixture and runs once per copied string, making that one copy fail.
class CopyFailureTest : public UserLookupTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyFailureTest, TextThatCannotBeCopiedGivesNullAndLeavesNothingBehind) {
  // The sanitizer run reports anything the failed lookup did not free.
  crypto_faults::fail_strdup_of(GetParam().text);
  EXPECT_EQ(lookup("alice"), nullptr);
  // Priority 3 is LOG_ERR. The matcher also demands that this is the only line logged.
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "<passwd_user_lookup> failed to allocate memory for passwd entry!"}));
  // The fault is not reset in between, so this also relies on it firing just once.
  EXPECT_NE(lookup("alice"), nullptr);  // nothing stays broken
}

// Each text must equal alice's field in kAccounts exactly, or no copy would fail.
INSTANTIATE_TEST_SUITE_P(Fields, CopyFailureTest,
                         ::testing::Values(CopyCase{"Name", "alice"},
                                           CopyCase{"Gecos", "Alice Liddell,,,"},
                                           CopyCase{"Dir", "/home/alice"},
                                           CopyCase{"Shell", "/bin/sh"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The C library's lookup answering an error: no record, and the reason tells memory, a source
// that could not be read, and the answers its pages give for a name that is not there apart.
struct AnswerCase {
  const char* name;
  int code;
  int reason;
  friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }
};

class LookupAnswerTest : public UserLookupTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LookupAnswerTest, GivesNullWithItsReason) {
  rec::arm("getpwnam_r", {.code = GetParam().code});
  EXPECT_EQ(lookup("alice"), nullptr);
  EXPECT_EQ(passwd_last_error(), GetParam().reason);
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
  EXPECT_NE(lookup("alice"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LookupAnswerTest,
    ::testing::Values(AnswerCase{"OutOfMemory", ENOMEM, PASSWD_E_NOMEM},
                      AnswerCase{"ReadError", EIO, PASSWD_E_STORAGE},
                      AnswerCase{"NotThereENOENT", ENOENT, PASSWD_E_NO_USER},
                      AnswerCase{"NotThereESRCH", ESRCH, PASSWD_E_NO_USER},
                      AnswerCase{"NotThereEBADF", EBADF, PASSWD_E_NO_USER},
                      AnswerCase{"NotThereEPERM", EPERM, PASSWD_E_NO_USER}),
    [](const auto& info) { return std::string(info.param.name); });

// Each lookup searches on its own: another thread's lookup neither hides its entry nor hands it
// another's.
TEST_F(UserLookupTest, ThreadsLookingUpAtOnceEachFindTheirAccount) {
  constexpr int kRounds = 2000;
  // Each thread writes only its own element, and the totals are read after both joins, so no lock
  // is needed.
  int wrong[2] = {0, 0};
  const auto find = [&](int i, const char* name, const char* shell) {
    for (int round = 0; round < kRounds; ++round) {
      const User user = lookup(name);
      // A null record counts as wrong too; the && chain stops there before reading its fields.
      wrong[i] += user && std::string(user->pw_name) == name && std::string(user->pw_shell) == shell
                      ? 0
                      : 1;
    }
  };
  std::thread a(find, 0, "alice", "/bin/sh");
  std::thread b(find, 1, "bob", "/usr/bin/clish");
  a.join();
  b.join();
  EXPECT_EQ(wrong[0], 0);
  EXPECT_EQ(wrong[1], 0);
}

}  // namespace
