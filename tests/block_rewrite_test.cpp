// SPDX-License-Identifier: LGPL-2.1-or-later
// Rewrites of files larger than the rewrite's block: recording, trimming and the privilege-level
// rewrite read and write several blocks, with the lines that change lying across a block
// boundary, and one line longer than a block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "io/private_stream.hpp"
#include "history_fixture.hpp"
#include "libpasswd.h"

using ::testing::IsEmpty;
using namespace history_test;
// Files larger than the rewrite streams' buffer, with changed lines across its boundaries.
constexpr size_t kLineBlock = libpasswd::kStreamBuffer;

namespace {

using sandbox::kPriv;

// Entry lines of other users, `prefix` and a number, up to at least `bytes`.
std::string filler(const std::string& prefix, size_t bytes) {
  std::string out;
  for (int i = 0; out.size() < bytes; ++i) out += prefix + std::to_string(100000 + i) + ":1:H\n";
  return out;
}

// Other lines up to a few bytes before the first block boundary, then the line of interest, so
// that it lies across the boundary.
std::string lead_in(const std::string& prefix) {
  std::string out = filler(prefix, kLineBlock - 200);
  while (out.size() < kLineBlock - 5) out += "#\n";
  return out;
}

struct BlockRewriteTest : HistoryTest {};

TEST_F(BlockRewriteTest, RecordingChangesOnlyTheUsersLinesAcrossBlocks) {
  const std::string head = lead_in("other");
  const std::string long_line = "long:1:" + std::string(kLineBlock + 100, 'L') + "\n";
  const std::string middle = filler("more", kLineBlock) + "  # a comment\n";
  const std::string tail = filler("last", 3000) + "no feed at the end";
  write_history(head + "user1:2:H1,H2  # old\n" + long_line + middle + "user1:1:H9\n" + tail);

  ASSERT_EQ(passwd_save_old_pass("user1", "H3", 3), 0);

  // Both of the user's lines get the hash; every other byte stays, and a line of a new user
  // would go after the unterminated last one.
  EXPECT_EQ(history(), head + "user1:3:H1,H2  ,H3\n" + long_line + middle + "user1:2:H9,H3\n" + tail);
  ASSERT_EQ(passwd_save_old_pass("newcomer", "N1", 3), 0);
  EXPECT_EQ(history(), head + "user1:3:H1,H2  ,H3\n" + long_line + middle + "user1:2:H9,H3\n" +
                           tail + "\nnewcomer:1:N1\n");
  EXPECT_THAT(rec::syslog_lines(), IsEmpty());
}

TEST_F(BlockRewriteTest, TrimmingNormalisesEveryLineAcrossBlocks) {
  const std::string head = filler("other", kLineBlock - 3);
  const std::string hashes(kLineBlock * 2, 'X');
  write_history(head + "  user1:4:A,B,C," + hashes + " # comment\n" + "broken:x:A\n" +
                "user2:+03:D,E,F");

  ASSERT_EQ(passwd_clear_old_pass(2), 0);

  // The filler lines have one hash each and stay as they were.
  EXPECT_EQ(history(), head + "user1:2:C," + hashes + " \n" + "user2:2:E,F\n");
}

TEST_F(BlockRewriteTest, PrivilegeRewriteAcrossBlocks) {
  std::string others;
  for (int i = 0; others.size() < kLineBlock - 4; ++i) others += "op" + std::to_string(i) + ":1\n";
  const std::string long_line = "long:" + std::string(kLineBlock + 7, '7') + "\n";
  const std::string more = "bobby:2\nbo:3\n" + others;
  sandbox::write_file(kPriv, "bob:1\n" + others + "bob:5\n" + long_line + more + "bob:9", 0644);

  ASSERT_EQ(passwd_change_user_priv_lvl("bob", 4), 0);
  EXPECT_EQ(sandbox::read_file(kPriv),
            "bob:4\n" + others + "bob:4\n" + long_line + more + "bob:4\n");

  ASSERT_EQ(passwd_change_user_priv_lvl("bob", -1), 0);
  EXPECT_EQ(sandbox::read_file(kPriv), others + long_line + more);
}

TEST_F(BlockRewriteTest, PrivilegeLineWithoutColonInALaterBlockStopsTheRewrite) {
  const std::string before = "bob:1\n" + filler("op", 3 * kLineBlock) + "no colon here\nbob:2\n";
  sandbox::write_file(kPriv, before, 0644);
  EXPECT_EQ(passwd_change_user_priv_lvl("bob", 4), -1);
  EXPECT_EQ(sandbox::read_file(kPriv), before);
  EXPECT_FALSE(sandbox::exists(sandbox::kPrivTemp));
}

}  // namespace
