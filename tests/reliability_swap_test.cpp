// SPDX-License-Identifier: LGPL-2.1-or-later
// Swapped links against the home chown. The owner of a home can rename what is in it at any
// moment: here a process of its own swaps a folder of the home with a link to a folder of
// root's (renameat2 with RENAME_EXCHANGE, in a loop) while creation runs again and again for
// its existing account, which gives the home to the account once more. Nothing outside the
// home may ever change owner.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixture.hpp"
#include "libpasswd.h"
#include "swapper.hpp"

namespace {

constexpr char kUser[] = "swapper";
constexpr char kHome[] = "/mnt/config/home/swapper";
constexpr char kVictim[] = "/mnt/victim";
constexpr char kSecret[] = "/mnt/victim/secret";
constexpr int kRounds = 500;

struct SwapTest : SandboxTest {};

bool owned_by_root(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_uid == 0 && st.st_gid == 0;
}

TEST_F(SwapTest, HomeChownNeverLeavesTheHomeWhileItsOwnerSwapsLinksIn) {
  ASSERT_EQ(passwd_add_user(kUser, sandbox::kBobHash, nullptr, 0, 1, 0), 0);
  struct stat home;
  ASSERT_EQ(stat(kHome, &home), 0);
  ASSERT_NE(home.st_uid, 0u);

  ASSERT_EQ(mkdir(kVictim, 0700), 0);
  sandbox::write_file(kSecret, "root's own\n", 0600);
  const std::string folder = std::string(kHome) + "/d";
  const std::string link = std::string(kHome) + "/l";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  sandbox::write_file(folder + "/file", "the account's\n", 0644);
  ASSERT_EQ(symlink(kVictim, link.c_str()), 0);

  // The account itself, not root: only what it may do in its own home.
  test_support::Swapper swapper(home.st_uid, home.st_gid, folder, link);
  ASSERT_TRUE(swapper.started());

  int failed = 0;
  int round = 0;
  for (; round < kRounds; ++round) {
    if (passwd_add_user(kUser, sandbox::kBobHash, nullptr, 0, 1, 0) != 0) ++failed;
    if (!owned_by_root(kVictim) || !owned_by_root(kSecret)) break;
  }
  ASSERT_TRUE(swapper.stop()) << "the swapper could not become the account";

  EXPECT_EQ(round, kRounds) << "a file outside the home was given to the account in round "
                            << round + 1;
  EXPECT_TRUE(owned_by_root(kVictim));
  EXPECT_TRUE(owned_by_root(kSecret));
  EXPECT_EQ(failed, 0) << "creations that failed while the swapper ran";
  std::printf("[ swapper ] %d creations against RENAME_EXCHANGE in a loop: %d failed, %s\n", round,
              failed,
              round == kRounds ? "nothing outside the home changed owner"
                               : "a file outside the home changed owner");
}

}  // namespace
