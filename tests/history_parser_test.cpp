// SPDX-License-Identifier: LGPL-2.1-or-later
// The line scanner and the entry parser of the history file, on lines as getline yields them.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "history/entry_parser.hpp"
#include "history/line_scanner.hpp"

namespace {

using libpasswd::HistoryEntry;

// Pins down how one line of history text is scanned, parsed, matched to a user and cut to a depth.
// For whole lines, scan() runs a row through significant_text and, unless the line is blank,
// through parse_entry, then gathers the outcome in a Parsed, whose own strings outlive the scanned
// buffer. The suites for matches_user, cut_oldest and count_hashes call the library directly, on
// text that has not been through the scanner. Apart from count_hashes, each is driven by a table
// whose row names become the test names.
struct Parsed {
  bool blank = false;
  bool accepted = false;
  std::string user;
  int count = 0;
  // Tells "user1:2", which has no list, from "user1:0:", whose list is empty; `hashes` is "" for
  // both.
  bool has_list = false;
  std::string hashes;
};

// Scans and parses `line` the way the history operations do.
Parsed scan(const std::string& line) {
  // The scanner takes a mutable char pointer, so it gets a copy of the const line. The iterators
  // leave out the string's terminator, which is why it is pushed by hand.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  Parsed out;
  char* text = libpasswd::significant_text(buffer.data());
  if (text == nullptr) {
    out.blank = true;
    return out;
  }
  HistoryEntry entry;
  out.accepted = libpasswd::parse_entry(text, entry) == libpasswd::kEntryAccepted;
  // A rejected line leaves the remaining fields at their defaults; `entry` is not read after a
  // refusal.
  if (!out.accepted) return out;
  out.user = entry.user;
  out.count = entry.count;
  out.has_list = entry.hashes != nullptr;
  // Guarded because assigning a null pointer to a std::string is undefined.
  if (out.has_list) out.hashes = entry.hashes;
  return out;
}

struct LineCase {
  const char* name;
  const char* line;
  bool blank;
  bool accepted;
  // Null in the blank and rejected rows, which are never compared by name.
  const char* user;
  int count;
  const char* hashes;  // null: no hash list
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class EntryParserTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(EntryParserTest, Parses) {
  const LineCase& c = GetParam();
  const Parsed p = scan(c.line);
  EXPECT_EQ(p.blank, c.blank);
  EXPECT_EQ(p.accepted, c.accepted);
  // Must come before the name check: the rows that are not accepted carry a null user, and a
  // std::string cannot be compared with a null pointer.
  if (!c.accepted) return;
  EXPECT_EQ(p.user, c.user);
  EXPECT_EQ(p.count, c.count);
  EXPECT_EQ(p.has_list, c.hashes != nullptr);
  if (c.hashes != nullptr) {
    EXPECT_EQ(p.hashes, c.hashes);
  }
}

// Blanks and a sign may precede the digits of a count, but nothing may follow them: " +2" gives 2,
// "2 " is refused. An empty count reads as 0, while a lone sign or space is refused. Counts
// outside int are clamped: 4294967296 is 2^32, which plain narrowing to 32 bits would turn into 0,
// yet INT_MAX is expected. A comment is cut before the fields are split, so "us#er1:1:A" shrinks
// to "us" and fails for want of a colon.
INSTANTIATE_TEST_SUITE_P(
    Lines, EntryParserTest,
    ::testing::Values(
        LineCase{"Plain", "user1:2:A,B\n", false, true, "user1", 2, "A,B"},
        LineCase{"WithoutLineFeed", "user1:2:A,B", false, true, "user1", 2, "A,B"},
        LineCase{"IndentedWithComment", "   user1:1:A  # set by hand\n", false, true, "user1", 1,
                 "A  "},
        LineCase{"CarriageReturnStays", "user1:1:A\r\n", false, true, "user1", 1, "A\r"},
        LineCase{"EmptyCount", "user1::A\n", false, true, "user1", 0, "A"},
        LineCase{"LetterCount", "user1:x:A\n", false, false, nullptr, 0, nullptr},
        LineCase{"SpaceAfterCount", "user1:2 :A\n", false, false, nullptr, 0, nullptr},
        LineCase{"SpaceAndSignBeforeCount", "user1: +2:A\n", false, true, "user1", 2, "A"},
        LineCase{"NegativeCount", "user1:-1:A\n", false, true, "user1", -1, "A"},
        LineCase{"SignWithoutDigits", "user1:+:A\n", false, false, nullptr, 0, nullptr},
        LineCase{"SpacesOnlyCount", "user1: :A\n", false, false, nullptr, 0, nullptr},
        LineCase{"CountAboveRange", "user1:99999999999999999999:A\n", false, true, "user1",
                 INT_MAX, "A"},
        LineCase{"CountAboveInt", "user1:4294967296:A\n", false, true, "user1", INT_MAX, "A"},
        LineCase{"CountBelowInt", "user1:-4294967296:A\n", false, true, "user1", INT_MIN, "A"},
        LineCase{"NoList", "user1:2\n", false, true, "user1", 2, nullptr},
        LineCase{"EmptyList", "user1:0:\n", false, true, "user1", 0, ""},
        LineCase{"ThirdColonEndsList", "user1:2:A:B\n", false, true, "user1", 2, "A"},
        LineCase{"NoColon", "user1\n", false, false, nullptr, 0, nullptr},
        LineCase{"EmptyName", ":1:A\n", false, true, "", 1, "A"},
        LineCase{"CommentCutsInsideName", "us#er1:1:A\n", false, false, nullptr, 0, nullptr},
        LineCase{"Spaces", "    \n", true, false, nullptr, 0, nullptr},
        LineCase{"TabsAndFeeds", "\t\v\f\r\n", true, false, nullptr, 0, nullptr},
        LineCase{"CommentOnly", "# history of the operators\n", true, false, nullptr, 0, nullptr},
        LineCase{"IndentedComment", "  # x:1:A\n", true, false, nullptr, 0, nullptr},
        LineCase{"Empty", "\n", true, false, nullptr, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatchCase {
  const char* name;
  const char* text;
  const char* user;
  bool matches;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class MatchUserTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchUserTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(libpasswd::matches_user(c.text, c.user), c.matches);
}

// The name has to match in full and be followed by a colon, so neither "user" nor "user12" finds
// the line of "user1", and a bare "user1" is no match either.
INSTANTIATE_TEST_SUITE_P(
    Users, MatchUserTest,
    ::testing::Values(MatchCase{"SameName", "user1:2:A,B", "user1", true},
                      MatchCase{"Prefix", "user1:2:A,B", "user", false},
                      MatchCase{"Longer", "user1:2:A,B", "user12", false},
                      MatchCase{"CaseDiffers", "User1:2:A,B", "user1", false},
                      MatchCase{"NameWithoutColon", "user1", "user1", false},
                      MatchCase{"EmptyNameLine", ":1:A", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  const char* hashes;  // null: no list
  long long count;
  int depth;
  const char* kept;
  long long count_after;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutOldestTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutOldestTest, KeepsTheNewest) {
  const CutCase& c = GetParam();
  // Writable storage for the call; it has to live until `kept` has been compared, as the result
  // may point into it.
  std::string list = c.hashes != nullptr ? c.hashes : "";
  // A copy, because the call updates the count in place and the row is const.
  long long count = c.count;
  const char* kept = libpasswd::cut_oldest(c.hashes != nullptr ? list.data() : nullptr, count, c.depth);
  EXPECT_EQ(count, c.count_after);
  if (c.kept == nullptr) {
    EXPECT_EQ(kept, nullptr);
  } else {
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, c.kept);
  }
}

// How many hashes go follows from the recorded count, not from the length of the list. With count
// 5 and depth 2, three go and "H4,H5" stays. With count 5 and depth 3 two should go from "H1,H2",
// but the last hash is kept, and the count still becomes 3. A count of 1 under depth 2 cuts
// nothing, although three hashes are listed.
INSTANTIATE_TEST_SUITE_P(
    Lists, CutOldestTest,
    ::testing::Values(CutCase{"ToDepth", "H1,H2,H3,H4,H5", 5, 2, "H4,H5", 2},
                      CutCase{"UnderDepth", "H1,H2", 2, 5, "H1,H2", 2},
                      CutCase{"CountAboveList", "H1,H2", 5, 3, "H2", 3},
                      CutCase{"CountBelowList", "H1,H2,H3", 1, 2, "H1,H2,H3", 1},
                      CutCase{"NoList", nullptr, 4, 2, nullptr, 2},
                      // Bounded by the list: this returns at once.
                      CutCase{"LargestCount", "H1,H2", INT_MAX, 1, "H2", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountHashes, CountsCommasPlusOneAndEmptyElements) {
  EXPECT_EQ(libpasswd::count_hashes(nullptr), 0);
  // The exception to commas plus one: an empty list holds no hash, whereas ",," holds three empty
  // ones and "H1," a second, empty one.
  EXPECT_EQ(libpasswd::count_hashes(""), 0);
  EXPECT_EQ(libpasswd::count_hashes("H1"), 1);
  EXPECT_EQ(libpasswd::count_hashes("H1,H2"), 2);
  EXPECT_EQ(libpasswd::count_hashes(",,"), 3);
  EXPECT_EQ(libpasswd::count_hashes("H1,"), 2);
}

}  // namespace
