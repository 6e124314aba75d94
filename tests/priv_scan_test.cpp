// SPDX-License-Identifier: LGPL-2.1-or-later
// The scan of the privilege rewrite against the plain reading of the same bytes: line by line,
// the name before the first ':', a line without one refused. Random files over the few bytes
// that matter (line feeds, colons, the name's characters), so that every position within the
// scan's 64-byte steps and across them is met.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "privilege/priv_scan.hpp"

namespace {

using Lines = std::vector<std::pair<size_t, size_t>>;

struct Reading {
  bool named = true;
  Lines own;
  bool operator==(const Reading&) const = default;
};

// The plain reading: only the lines before the first line without ':' count.
Reading plain(const std::string& data, const std::string& user) {
  Reading r;
  for (size_t start = 0; start < data.size();) {
    const size_t feed = data.find('\n', start);
    const size_t end = feed == std::string::npos ? data.size() : feed + 1;
    const std::string line = data.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon > line.find('\n')) {
      r.named = false;
      return r;
    }
    if (line.compare(0, colon, user) == 0 && colon == user.size()) r.own.emplace_back(start, end);
    start = end;
  }
  return r;
}

Reading scanned(const std::string& data, const std::string& user) {
  Reading r;
  r.named =
      libpasswd::scan_priv_lines(data.data(), data.size(), user.data(), user.size(),
                                 [&](size_t start, size_t end) { r.own.emplace_back(start, end); });
  // The scan stops at the first line without ':'; what it found before that is the same.
  if (!r.named) r.own.clear();
  return r;
}

Reading plain_up_to_refusal(const std::string& data, const std::string& user) {
  Reading r = plain(data, user);
  if (!r.named) r.own.clear();
  return r;
}

TEST(PrivScanTest, AgreesWithThePlainReadingOnRandomFiles) {
  std::mt19937 random(20261224);
  const std::vector<std::string> users = {"bob", "b", "", "ob", "bob:", "bo\nb"};
  const char alphabet[] = {'b', 'o', ':', '\n', 'x', '5', '\0'};
  int refused = 0, with_own = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::string& user = users[round % users.size()];
    std::string data;
    const size_t lines = random() % 40;
    for (size_t i = 0; i < lines; ++i) {
      // Mostly well-formed lines, some of the user, some not; now and then anything at all.
      if (random() % 3 == 0) data += user;
      const size_t extra = random() % 12;
      for (size_t k = 0; k < extra; ++k) data += alphabet[random() % (random() % 4 == 0 ? 7 : 3)];
      if (random() % 8 != 0) data += ':';
      data += std::to_string(random() % 16);
      if (i + 1 < lines || random() % 2 == 0) data += '\n';
    }
    const Reading want = plain_up_to_refusal(data, user);
    ASSERT_EQ(scanned(data, user), want) << "user '" << user << "', " << data.size() << " bytes";
    refused += want.named ? 0 : 1;
    with_own += want.own.empty() ? 0 : 1;
  }
  // The rounds met both outcomes often.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(with_own, 1000);
}

struct ScanCase {
  const char* name;
  std::string data;
  const char* user;
  Reading reading;
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class PrivScanCaseTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PrivScanCaseTest, ReadsTheLines) {
  EXPECT_EQ(scanned(GetParam().data, GetParam().user), GetParam().reading);
}

const std::string kLongName(100, 'n');

INSTANTIATE_TEST_SUITE_P(
    Lines, PrivScanCaseTest,
    ::testing::Values(
        ScanCase{"Empty", "", "bob", {true, {}}},
        ScanCase{"OwnLastLineWithoutFeed", "alice:1\nbob:5", "bob", {true, {{8, 13}}}},
        ScanCase{"BlankLineRefused", "alice:1\n\nbob:5\n", "bob", {false, {}}},
        ScanCase{"FirstLineBlank", "\nbob:5\n", "bob", {false, {}}},
        ScanCase{"LastLineWithoutColonRefused", "bob:5\nalice", "bob", {false, {}}},
        ScanCase{"SecondColonIsNotTheName", "x:bob:5\nbob:1:2\n", "bob", {true, {{8, 16}}}},
        ScanCase{"LongNameAcrossSteps",
                 "a:1\n" + kLongName + ":2\n",
                 kLongName.c_str(),
                 {true, {{4, 4 + kLongName.size() + 3}}}},
        ScanCase{
            "NulIsAnyOtherByte", std::string("bo\0:1\nbob:2\n", 12), "bob", {true, {{6, 12}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
