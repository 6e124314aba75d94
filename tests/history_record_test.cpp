// SPDX-License-Identifier: LGPL-2.1-or-later
// Recording a new hash through the shared library, on the real history file of the sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "history_fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace history_test;
using namespace std::string_literals;

namespace {

// Checks what passwd_save_old_pass does to the history file by comparing exact bytes before and
// after a call. The tables cover three outcomes: a recording that rewrites the file, arguments
// that leave nothing to record and still succeed, and input that is refused with an error and a
// log line. A further fixture looks at mode and ownership, at the backup over successive rewrites,
// and at whether passwd_check_old_pass sees the recorded hashes. An existing history has to be
// written before the call, since the new content is built from it.
struct RecordCase {
  const char* name;
  // Tells a missing file from an empty one. Both end with the same content, but only the existing
  // file leaves a backup; `before` is ignored when this is false.
  bool file_exists;
  // A std::string rather than a char pointer, because one row holds a NUL byte, at which a C
  // string would end.
  std::string before;
  const char* user;
  const char* hash;
  int depth;
  std::string after;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

// HistoryTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second ::testing::Test base.
class RecordTest : public HistoryTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, RewritesTheFile) {
  const RecordCase& c = GetParam();
  if (c.file_exists) write_history(c.before);
  ASSERT_EQ(passwd_save_old_pass(c.user, c.hash, c.depth), 0);
  // The whole file is compared, so a change to another user's line or to a comment fails the row
  // as well.
  EXPECT_EQ(history(), c.after);
  // Every recording replaces the file, also when nothing changed, and keeps the old version.
  if (c.file_exists) {
    EXPECT_EQ(backup(), c.before);
  } else {
    // With no earlier version there is nothing to keep, so a first recording must not leave an
    // empty backup behind.
    EXPECT_FALSE(sandbox::exists(kBackup));
  }
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

// The new hash counts towards the depth: at depth 2, "H1,H2,H3,H4,H5" keeps only H5 beside the new
// H6. The count is written from the resulting list, so a wrong 7 before two hashes becomes 3. If
// the newest hash equals the new one, the line stays as it is, even with a wrong count or more
// hashes than the depth allows; an equal older hash does not prevent the recording. A line of the
// user that does not parse is dropped and a fresh entry appended, while another user's broken line
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Entries, RecordTest,
    ::testing::Values(
        RecordCase{"NewFile", false, "", "user1", "H1", 5, "user1:1:H1\n"},
        RecordCase{"EmptyFile", true, "", "user1", "H1", 5, "user1:1:H1\n"},
        RecordCase{"Extends", true, "user1:2:H1,H2\n", "user1", "H3", 5, "user1:3:H1,H2,H3\n"},
        RecordCase{"DropsOldestAtDepth", true, "user1:3:H1,H2,H3\n", "user1", "H4", 3,
                   "user1:3:H2,H3,H4\n"},
        RecordCase{"CutsToDepth", true, "user1:5:H1,H2,H3,H4,H5\n", "user1", "H6", 2,
                   "user1:2:H5,H6\n"},
        RecordCase{"DepthOneKeepsOnlyTheNewHash", true, "user1:3:H1,H2,H3\n", "user1", "H4", 1,
                   "user1:1:H4\n"},
        RecordCase{"DepthOneWithNewestEqual", true, "user1:3:H1,H2,H3\n", "user1", "H3", 1,
                   "user1:3:H1,H2,H3\n"},
        RecordCase{"WrongCountIsRecomputed", true, "user1:7:H1,H2\n", "user1", "H3", 5,
                   "user1:3:H1,H2,H3\n"},
        RecordCase{"NewestEqualLeavesLine", true, "user1:1:H1\n", "user1", "H1", 5,
                   "user1:1:H1\n"},
        RecordCase{"NewestEqualKeepsWrongCount", true, "user1:9:H1,H2\n", "user1", "H2", 5,
                   "user1:9:H1,H2\n"},
        RecordCase{"OnlyNewestIsCompared", true, "user1:2:H1,H2\n", "user1", "H1", 5,
                   "user1:3:H1,H2,H1\n"},
        RecordCase{"EmptyList", true, "bob:1:B1\nuser1:0:\nalice:1:A1\n", "user1", "H1", 5,
                   "bob:1:B1\nuser1:1:H1\nalice:1:A1\n"},
        RecordCase{"NoList", true, "bob:1:B1\nuser1:4\nalice:1:A1\n", "user1", "H1", 5,
                   "bob:1:B1\nuser1:1:H1\nalice:1:A1\n"},
        RecordCase{"RejectedLineIsReplacedAtTheEnd", true, "user1:x:H1\nbob:1:B1\n", "user1",
                   "H2", 5, "bob:1:B1\nuser1:1:H2\n"},
        RecordCase{"IndentedLineLosesCommentNotItsSpace", true, "  user1:1:H1 # by hand\n",
                   "user1", "H2", 5, "user1:2:H1 ,H2\n"},
        RecordCase{"TextAfterThirdColonIsLost", true, "user1:1:H1:extra\n", "user1", "H2", 5,
                   "user1:2:H1,H2\n"},
        RecordCase{"OtherLinesKeepTheirBytes", true,
                   "# operators\n\n \t \nbob:1:B1  # x\nalice:x:A1\n", "user1", "H1", 5,
                   "# operators\n\n \t \nbob:1:B1  # x\nalice:x:A1\nuser1:1:H1\n"},
        RecordCase{"EveryAcceptedLineOfTheUser", true, "user1:1:H1\nbob:1:B1\nuser1:1:H2\n",
                   "user1", "H3", 5, "user1:2:H1,H3\nbob:1:B1\nuser1:2:H2,H3\n"},
        RecordCase{"PrefixOfANameIsAnotherUser", true, "user1:1:H1\n", "user", "H2", 5,
                   "user1:1:H1\nuser:1:H2\n"},
        RecordCase{"HashAtTheCostLimit", true, "user1:1:H1\n", "user1",
                   "$6$rounds=1000000$saltsalt$x", 5, "user1:2:H1,$6$rounds=1000000$saltsalt$x\n"},
        // The appended entry starts a line of its own.
        RecordCase{"AfterLastLineWithoutLineFeed", true, "bob:1:B1", "user1", "H1", 5,
                   "bob:1:B1\nuser1:1:H1\n"},
        RecordCase{"LastLineWithoutLineFeedStaysSoWhenNothingIsAppended", true,
                   "user1:1:H1\nbob:1:B1", "user1", "H2", 5, "user1:2:H1,H2\nbob:1:B1"},
        RecordCase{"UserLineWithoutLineFeed", true, "user1:1:H1", "user1", "H2", 5,
                   "user1:2:H1,H2\n"},
        // A stray NUL byte neither cuts the line it is in nor joins it to the next one.
        RecordCase{"LineWithNulByteIsCarriedWhole", true, "bob:1:B1\0junk\nalice:1:A1\n"s,
                   "user1", "H1", 5, "bob:1:B1\0junk\nalice:1:A1\nuser1:1:H1\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

struct NothingCase {
  const char* name;
  // Null and "" both mean that there is no old hash to record.
  const char* hash;
  int depth;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class RecordNothingTest : public HistoryTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(RecordNothingTest, TouchesNoFile) {
  // Having nothing to record is a success, unlike refused input, which returns -1.
  EXPECT_EQ(passwd_save_old_pass("user1", GetParam().hash, GetParam().depth), 0);
  // No history is written first, so an empty listing shows that neither a history, a backup nor
  // any other file was left in the folder.
  EXPECT_THAT(folder_entries(), IsEmpty());
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

// Each row has one argument that stops the recording and a usable other one, so either alone must
// be enough.
INSTANTIATE_TEST_SUITE_P(Arguments, RecordNothingTest,
                         ::testing::Values(NothingCase{"DepthZero", "H1", 0},
                                           NothingCase{"NegativeDepth", "H1", -1},
                                           NothingCase{"NullHash", nullptr, 5},
                                           NothingCase{"EmptyHash", "", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
  const char* name;
  const char* user;
  const char* hash;
  const char* log;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RecordRefusedTest : public HistoryTest, public ::testing::WithParamInterface<RefusedCase> {};

// Texts that would split, join or extend entries are refused before the file is opened, and
// the hash does not reach the log.
TEST_P(RecordRefusedTest, LeavesTheFileAlone) {
  const RefusedCase& c = GetParam();
  // The second entry is there so that a hash landing in bob's history would show.
  write_history("user1:1:H1\nbob:1:B1\n");
  EXPECT_EQ(passwd_save_old_pass(c.user, c.hash, 5), -1);
  // The error code is the same for a bad name, a bad hash and a costly hash; only the log text
  // tells them apart.
  EXPECT_EQ(passwd_last_error(), PASSWD_E_INVALID);
  EXPECT_EQ(history(), "user1:1:H1\nbob:1:B1\n");
  // The absence of a backup shows that the file was not even replaced by an identical copy.
  EXPECT_THAT(folder_entries(), ElementsAre("opasswd"));
  EXPECT_THAT(rec::syslog_lines(), ElementsAre(rec::Line{3, c.log}));
}

// Unlike the two hash messages, this one does not repeat the name, which may be null or contain a
// line feed.
constexpr char kBadUser[] = "Cannot record password history: unusable user name";
constexpr char kBadHash[] = "Cannot record password history of user1: unusable hash";
constexpr char kCostlyHash[] = "Cannot record password history of user1: hash over the cost limit";

// The refused characters have a meaning in the file: a colon ends a field, a comma separates
// hashes, "#" starts a comment and a line feed ends the entry. "H2,X" would read back as two
// hashes, and "H2\nbob:1:X" would add an entry for bob. The cost limit is inclusive: 1000000
// rounds are recorded in the table of RecordTest, 1000001 are refused here. A leading "!" does not
// hide the cost of the hash behind it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RecordRefusedTest,
    ::testing::Values(RefusedCase{"NullUser", nullptr, "H2", kBadUser},
                      RefusedCase{"EmptyUser", "", "H2", kBadUser},
                      RefusedCase{"UserWithColon", "user1:9:X", "H2", kBadUser},
                      RefusedCase{"UserWithLineFeed", "user1\nbob", "H2", kBadUser},
                      // Written as is, these lines would read back as bob's entry or as a
                      // comment: the hash would land in another user's history, or a new line
                      // would be added at every recording.
                      RefusedCase{"UserAfterSpace", " bob", "H2", kBadUser},
                      RefusedCase{"UserAfterVerticalTab", "\vbob", "H2", kBadUser},
                      RefusedCase{"UserWithHashMark", "user1#x", "H2", kBadUser},
                      RefusedCase{"HashWithColon", "user1", "H2:X", kBadHash},
                      RefusedCase{"HashWithComma", "user1", "H2,X", kBadHash},
                      RefusedCase{"HashWithHash", "user1", "H2#X", kBadHash},
                      RefusedCase{"HashWithSpace", "user1", "H2 X", kBadHash},
                      RefusedCase{"HashWithTab", "user1", "H2\tX", kBadHash},
                      RefusedCase{"HashWithCarriageReturn", "user1", "H2\r", kBadHash},
                      RefusedCase{"HashWithLineFeed", "user1", "H2\nbob:1:X", kBadHash},
                      // Every later check against the history would run crypt with it (the
                      // caps and their table are in the suite of the check).
                      RefusedCase{"HashOverTheCostLimit", "user1",
                                  "$6$rounds=1000001$saltsalt$x", kCostlyHash},
                      RefusedCase{"LockedHashOverTheCostLimit", "user1",
                                  "!$2b$14$abcdefghijklmnopqrstuu", kCostlyHash}),
    [](const auto& info) { return std::string(info.param.name); });

struct RecordFileTest : HistoryTest {};

TEST_F(RecordFileTest, NewFileBelongsToRootWithMode600) {
  ASSERT_EQ(passwd_save_old_pass("user1", "H1", 3), 0);
  struct stat st {};
  ASSERT_EQ(stat(kHistory, &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so none of those may be set
  // either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_FALSE(sandbox::exists(kBackup));
}

TEST_F(RecordFileTest, RewrittenFileKeepsModeOwnerAndGroup) {
  // Differs from the 0600 a new file gets, so a rewrite that fell back to the default mode would
  // be noticed.
  write_history("user1:1:H1\n", 0644);
  // Owner and group are both moved away from root for the same reason: the rewrite puts a new file
  // in place, which has to be given the old one's ownership.
  ASSERT_EQ(chown(kHistory, 1001, 50), 0);
  ASSERT_EQ(passwd_save_old_pass("user1", "H2", 3), 0);
  struct stat st {};
  ASSERT_EQ(stat(kHistory, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, 1001u);
  EXPECT_EQ(st.st_gid, 50u);
  EXPECT_EQ(history(), "user1:2:H1,H2\n");
  EXPECT_EQ(backup(), "user1:1:H1\n");

  // The next rewrite moves the backup on by one version.
  ASSERT_EQ(passwd_save_old_pass("user1", "H3", 3), 0);
  EXPECT_EQ(backup(), "user1:2:H1,H2\n");
  EXPECT_EQ(history(), "user1:3:H1,H2,H3\n");
}

TEST_F(RecordFileTest, SuccessiveRecordingsBuildTheHistory) {
  // The first call creates the file; the fourth exceeds the depth of 3 and pushes out H1, leaving
  // H2, H3 and H4.
  for (const char* hash : {"H1", "H2", "H3", "H4"}) ASSERT_EQ(passwd_save_old_pass("user1", hash, 3), 0);
  ASSERT_EQ(passwd_save_old_pass("bob", "B1", 3), 0);
  EXPECT_EQ(history(), "user1:3:H2,H3,H4\nbob:1:B1\n");
  // The check returns -1 for a hash still in the history and 0 for one that is not, so H1 is
  // accepted again once it has been pushed out.
  EXPECT_EQ(passwd_check_old_pass("user1", "H3", 1), -1);
  EXPECT_EQ(passwd_check_old_pass("user1", "H1", 1), 0);
}

}  // namespace
