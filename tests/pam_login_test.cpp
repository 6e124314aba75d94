// SPDX-License-Identifier: LGPL-2.1-or-later
// What a login through PAM makes of the accounts the library leaves: pamtester runs the real
// pam_unix stack (with Debian's `nullok`, under which an empty password field lets anyone in)
// on the sandboxed /etc, as a login of the device would.
#include <stdlib.h>
#include <sys/wait.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "libpasswd.h"

namespace {

constexpr char kService[] = "libpasswd-login";
constexpr char kPasswordFile[] = "/mnt/pam-password";

struct PamLoginTest : SandboxTest {
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sandbox::write_file(std::string("/etc/pam.d/") + kService,
                        "auth required pam_unix.so nullok nodelay\naccount required pam_unix.so\n");
  }

  // Whether `user` logs in with `password`: authentication and the account's own checks
  // (locked, expired), pamtester's exit status.
  static bool logs_in(const std::string& user, const std::string& password) {
    sandbox::write_file(kPasswordFile, password + "\n", 0600);
    const std::string command = std::string("pamtester ") + kService + " '" + user +
                                "' authenticate acct_mgmt <" + kPasswordFile + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(PamLoginTest, TheJudgeLetsInTheRightPasswordAndAnEmptyFieldWithAnyPassword) {
  EXPECT_TRUE(logs_in("alice", sandbox::kAlicePassword));
  EXPECT_FALSE(logs_in("alice", "wrong"));
  EXPECT_FALSE(logs_in("nobody-here", ""));
  // What an empty hash written into the shadow file would mean: anyone gets in.
  sandbox::set_shadow_line("bob", "bob::19000:0:99999:7:::");
  EXPECT_TRUE(logs_in("bob", ""));
}

// Each refused input leaves every login as it was before the call.
TEST_F(PamLoginTest, RefusedInputsOpenNoAccountAndLockNoneOut) {
  struct Row {
    const char* name;
    std::function<int()> call;
  };
  const Row rows[] = {
      {"empty hash for an existing account", [] { return passwd_set_user_password("bob", "", 3); }},
      {"empty hash for a new account",
       [] { return passwd_add_user("eve", "", nullptr, 3, 0, 0); }},
      {"last change below -1", [] { return passwd_set_last_change_password("alice", -2); }},
      {"lifetime below -1", [] { return passwd_set_lifetime_password("alice", -5); }},
      {"last change far below -1",
       [] { return passwd_set_last_change_lifetime_password("alice", -2147483647, 90); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(), -1);
    EXPECT_TRUE(logs_in("alice", sandbox::kAlicePassword));
    EXPECT_TRUE(logs_in("bob", sandbox::kBobPassword));
    EXPECT_FALSE(logs_in("bob", ""));
    EXPECT_FALSE(logs_in("eve", ""));
  }
}

TEST_F(PamLoginTest, LockShutsTheAccountAndUnlockOpensItAgain) {
  ASSERT_EQ(passwd_user_lock("alice"), 0);
  EXPECT_FALSE(logs_in("alice", sandbox::kAlicePassword));
  EXPECT_TRUE(logs_in("bob", sandbox::kBobPassword));
  ASSERT_EQ(passwd_user_unlock("alice"), 0);
  EXPECT_TRUE(logs_in("alice", sandbox::kAlicePassword));
}

TEST_F(PamLoginTest, ANewAccountLogsInWithItsPasswordOnly) {
  char hash[128] = {};
  ASSERT_EQ(passwd_encrypt_password_sha512("carol-pw", nullptr, hash, sizeof hash), 0);
  ASSERT_EQ(passwd_add_user("carol", hash, nullptr, 3, 1, 5), 0);
  EXPECT_TRUE(logs_in("carol", "carol-pw"));
  EXPECT_FALSE(logs_in("carol", ""));
  ASSERT_EQ(passwd_delete_user("carol"), 0);
  EXPECT_FALSE(logs_in("carol", "carol-pw"));
}

}  // namespace
