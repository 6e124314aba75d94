// SPDX-License-Identifier: LGPL-2.1-or-later
// Checking a candidate password against the recorded hashes, with real crypt hashes.
#include <ostream>
#include <string>

#include "history_fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace history_test;

namespace {

// Made with `openssl passwd`, independently of the library.
const std::string kFirstSha512 =
    "$6$historysalt1$R8YxNRQZLm8Tekpfx/8ffoixyd9QzcYeagSo4pvP8wJ83yBpYtlNO4Kzcvv2g.Vhm4dDGXRbnCG"
    "p4sHo5TOh.1";                                             // "first-pw"
const std::string kSecondMd5 = "$1$md5salt2$r8dboxhx56IyIwdQcPxMH1";  // "second-pw"
// Hashes the same password as kSecondMd5, but with another method and salt, so the two texts
// differ although the password is the same.
const std::string kSecondSha512OtherSalt =
    "$6$othersalt3$j2q/wL5JoLUuKb.um9DybOtLAZDjhM37fjxe3BObRWS1IcKHfVlpWUXRkHHynC.yoD5LjgiRwkHMhQb"
    "xPMWof1";  // "second-pw"

// Must stay below the two hashes it joins: strings at namespace scope are initialised in order of
// definition, and an earlier use would read an unbuilt string.
const std::string kBoth = "user1:2:" + kFirstSha512 + "," + kSecondMd5 + "\n";

// The texts joined from the constants are held as std::string, so each row owns its file and
// candidate.
struct CheckCase {
  const char* name;
  std::string file;
  const char* user;
  std::string candidate;
  // 0 hashes the candidate with each recorded hash as the setting; any other value compares the
  // candidate with the recorded texts as it stands.
  int prehashed;
  // -1 when the candidate is found in the user's history, 0 when it is not.
  int expected;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTest : public HistoryTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, Compares) {
  const CheckCase& c = GetParam();
  write_history(c.file);
  EXPECT_EQ(passwd_check_old_pass(c.user, c.candidate.c_str(), c.prehashed), c.expected);
  // Only read: no backup, no temporary file, no lock file.
  EXPECT_EQ(history(), c.file);
  EXPECT_THAT(folder_entries(), ElementsAre("opasswd"));
  // Holds for the rows with rejected lines or unusable settings too: the check passes over them
  // silently.
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

// Rows that share a file work as pairs. With "user1:x:" the count is no number, so the line is
// dropped and the next user1 line decides: "first-pw" gives 0, "second-pw" gives -1. With two
// valid user1 lines the search ends at the first, so "second-pw" gives 0. The rows with an empty
// candidate and flag 1 would match an empty element by plain comparison, so they prove that ",,"
// holds no hash. Spaces before "#" stay part of the last hash, whereas a "#" directly behind the
// hash is cut off cleanly.
INSTANTIATE_TEST_SUITE_P(
    Candidates, CheckTest,
    ::testing::Values(
        CheckCase{"PlainMatchesSha512", kBoth, "user1", "first-pw", 0, -1},
        CheckCase{"PlainMatchesMd5", kBoth, "user1", "second-pw", 0, -1},
        CheckCase{"PlainNotRecorded", kBoth, "user1", "third-pw", 0, 0},
        CheckCase{"OtherUser", kBoth, "user12", "first-pw", 0, 0},
        CheckCase{"HashGivenAsPlainText", kBoth, "user1", kSecondMd5, 0, 0},
        CheckCase{"PrehashedSameText", kBoth, "user1", kSecondMd5, 1, -1},
        CheckCase{"PrehashedAnyNonZeroFlag", kBoth, "user1", kFirstSha512, 7, -1},
        CheckCase{"PrehashedOtherSalt", kBoth, "user1", kSecondSha512OtherSalt, 1, 0},
        CheckCase{"PrehashedPlainText", kBoth, "user1", "second-pw", 1, 0},
        CheckCase{"WrongCountDoesNotMatter", "user1:5:" + kFirstSha512 + "\n", "user1",
                  "first-pw", 0, -1},
        CheckCase{"RejectedLineIsPassedOver",
                  "user1:x:" + kFirstSha512 + "\nuser1:1:" + kSecondMd5 + "\n", "user1",
                  "first-pw", 0, 0},
        CheckCase{"LineAfterRejectedIsTried",
                  "user1:x:" + kFirstSha512 + "\nuser1:1:" + kSecondMd5 + "\n", "user1",
                  "second-pw", 0, -1},
        CheckCase{"OnlyFirstAcceptedLineIsTried",
                  "user1:1:" + kFirstSha512 + "\nuser1:1:" + kSecondMd5 + "\n", "user1",
                  "second-pw", 0, 0},
        CheckCase{"CommentsBlankLinesAndIndent",
                  "# operators\n\n\t\nbob:1:" + kSecondMd5 + "\n  user1:1:" + kFirstSha512 +
                      "# set\n",
                  "user1", "first-pw", 0, -1},
        CheckCase{"NoList", "user1:2\n", "user1", "", 1, 0},
        CheckCase{"EmptyList", "user1:0:\n", "user1", "", 1, 0},
        CheckCase{"EmptyElementsAreSkipped", "user1:1:,,\n", "user1", "", 1, 0},
        CheckCase{"SpaceBeforeCommentNeverMatches", "user1:1:" + kFirstSha512 + "  # set\n",
                  "user1", "first-pw", 0, 0},
        CheckCase{"SpaceBeforeCommentNeverMatchesPrehashed",
                  "user1:1:" + kFirstSha512 + "  # set\n", "user1", kFirstSha512, 1, 0},
        CheckCase{"SettingsCryptRejectsAreSkipped",
                  "user1:4:!!,*,$9$unknown$method," + kSecondMd5 + "\n", "user1", "second-pw", 0,
                  -1},
        CheckCase{"OnlySettingsCryptRejects", "user1:3:!!,*,x\n", "user1", "second-pw", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A suite of its own for tests that start without a prepared history file.
struct CheckFileTest : HistoryTest {};

TEST_F(CheckFileTest, WithoutHistoryFileEverythingIsNew) {
  EXPECT_EQ(passwd_check_old_pass("user1", "first-pw", 0), 0);
  EXPECT_EQ(passwd_check_old_pass("user1", kFirstSha512.c_str(), 1), 0);
  // The folder must still be empty: a check does not create the file it failed to find.
  EXPECT_THAT(folder_entries(), IsEmpty());
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

// Takes the file from the library's own writer instead of a handwritten text, so the format
// written and the format read must agree.
TEST_F(CheckFileTest, RecordedHashIsRecognised) {
  ASSERT_EQ(passwd_save_old_pass("bob", kSecondMd5.c_str(), 3), 0);
  ASSERT_EQ(passwd_save_old_pass("user1", kFirstSha512.c_str(), 3), 0);
  EXPECT_EQ(passwd_check_old_pass("user1", "first-pw", 0), -1);
  // "second-pw" is recorded, but for bob only; one user's history must not count against another.
  EXPECT_EQ(passwd_check_old_pass("user1", "second-pw", 0), 0);
  EXPECT_EQ(passwd_check_old_pass("bob", "second-pw", 0), -1);
}

}  // namespace
