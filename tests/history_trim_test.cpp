// SPDX-License-Identifier: LGPL-2.1-or-later
// Trimming the whole history to a new depth through the shared library.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "history_fixture.hpp"
#include "libpasswd.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace history_test;

namespace {

// Trims a prepared history file with passwd_clear_old_pass and compares what is left byte for
// byte. TrimTest takes its rows from the table below: text before, depth, text after. TrimFileTest
// covers what such a row cannot express: depths that remove the files, a missing history, and
// recording after a removal.
struct TrimCase {
  const char* name;
  const char* before;
  int depth;
  const char* after;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }

class TrimTest : public HistoryTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(TrimTest, RewritesEveryEntry) {
  const TrimCase& c = GetParam();
  write_history(c.before, 0640);
  // An owner and group set apart from the writer's, so the checks below can tell whether the
  // rewrite carries them over.
  ASSERT_EQ(chown(kHistory, 1002, 50), 0);
  ASSERT_EQ(passwd_clear_old_pass(c.depth), 0);
  EXPECT_EQ(history(), c.after);
  // The backup holds the earlier text even in rows where trimming changes nothing.
  EXPECT_EQ(backup(), c.before);
  struct stat st {};
  ASSERT_EQ(stat(kHistory, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1002u);
  EXPECT_EQ(st.st_gid, 50u);
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, TrimTest,
    ::testing::Values(
        TrimCase{"CutsToDepth", "user1:5:H1,H2,H3,H4,H5\n", 2, "user1:2:H4,H5\n"},
        TrimCase{"UnderDepthUnchanged", "user1:2:H1,H2\n", 5, "user1:2:H1,H2\n"},
        TrimCase{"CountAboveListLength", "user1:5:H1,H2\n", 3, "user1:3:H2\n"},
        TrimCase{"CountBelowListLength", "user1:1:H1,H2,H3\n", 2, "user1:1:H1,H2,H3\n"},
        TrimCase{"NegativeCount", "user1:-1:H1\n", 2, "user1:-1:H1\n"},
        TrimCase{"SignAndZerosGo", "user1:+02:H1\n", 2, "user1:2:H1\n"},
        // A count within the depth but written with leading zeros is written anew all the same.
        TrimCase{"LeadingZerosGo", "user1:007:H1\nuser2:00:H2\n", 9, "user1:7:H1\nuser2:0:H2\n"},
        TrimCase{"LeadingZeroOfANegativeCountGoes", "user1:-01:H1\n", 2, "user1:-1:H1\n"},
        TrimCase{"IndentAndCommentGoSpaceBeforeCommentStays", "   user1:1:H1  # by hand\n", 2,
                 "user1:1:H1  \n"},
        // Each alone, on an entry that is otherwise written as it was read.
        TrimCase{"IndentGoes", "\tuser1:1:H1\n", 2, "user1:1:H1\n"},
        TrimCase{"CommentGoes", "user1:1:H1#note\n", 2, "user1:1:H1\n"},
        TrimCase{"TextAfterThirdColonGoes", "user1:2:H1,H2:extra\n", 5, "user1:2:H1,H2\n"},
        TrimCase{"OnlyEntriesOfEveryUserSurvive",
                 "# operators\n\n   \nuser1:x:H1\nbob:3:B1,B2,B3\n  # note\nalice:2:A1,A2\n", 1,
                 "bob:1:B3\nalice:1:A2\n"},
        TrimCase{"LastLineGetsItsLineFeed", "user1:1:H1", 2, "user1:1:H1\n"},
        TrimCase{"LargestCount", "user1:2147483647:H1,H2\n", 1, "user1:1:H2\n"},
        // An entry without a hash list is written with an empty one, its count cut like any.
        TrimCase{"NoListAboveDepth", "user1:4\n", 2, "user1:2:\n"},
        TrimCase{"NoListWithinDepth", "user1:1\n", 2, "user1:1:\n"},
        TrimCase{"EmptyFileStaysEmpty", "", 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimFileTest : HistoryTest {};

TEST_F(TrimFileTest, DepthZeroOrLessRemovesHistoryAndBackup) {
  for (const int depth : {0, -5}) {
    write_history("user1:1:H1\n");
    // Seeded by hand, since otherwise a missing backup would prove nothing about its removal.
    sandbox::write_file(kBackup, "user1:0:\n", 0600);
    EXPECT_EQ(passwd_clear_old_pass(depth), 0) << depth;
    EXPECT_FALSE(sandbox::exists(kHistory)) << depth;
    EXPECT_FALSE(sandbox::exists(kBackup)) << depth;
    // Again, with neither file there.
    EXPECT_EQ(passwd_clear_old_pass(depth), 0) << depth;
  }
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(TrimFileTest, WithoutHistoryFileCreatesNone) {
  EXPECT_EQ(passwd_clear_old_pass(3), 0);
  EXPECT_FALSE(sandbox::exists(kHistory));
  EXPECT_FALSE(sandbox::exists(kBackup));
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(TrimFileTest, RecordingAfterRemovalStartsAFreshFile) {
  write_history("user1:2:H1,H2\n");
  ASSERT_EQ(passwd_clear_old_pass(0), 0);
  // Depth 5 has room for three hashes, so H1 and H2 are absent because of the removal, not a cut.
  ASSERT_EQ(passwd_save_old_pass("user1", "H3", 5), 0);
  EXPECT_EQ(history(), "user1:1:H3\n");
  EXPECT_FALSE(sandbox::exists(kBackup));
}

}  // namespace
