// SPDX-License-Identifier: LGPL-2.1-or-later
// The one atomic replace on its own: what the temporary file is before the first byte goes in,
// and what is left when a replacement is abandoned. Its commits, failures and crash states are
// proved through the history and privilege files that use it (history_*, priv_level_test,
// reliability_crash_test).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/replace_file.hpp"
#include "fixture.hpp"

namespace {

constexpr char kFolder[] = "/mnt/replace";

struct TempCase {
  const char* name;
  bool old_file;
  bool keep_old;
  mode_t mode;  // what the temporary file must have at once
  uid_t uid;
  gid_t gid;
  friend void PrintTo(const TempCase& c, std::ostream* os) { *os << c.name; }
};

class ReplaceFileTest : public SandboxTest, public ::testing::WithParamInterface<TempCase> {};

TEST_P(ReplaceFileTest, TemporaryFileHasItsFinalModeAndOwnerBeforeTheFirstByte) {
  const TempCase& c = GetParam();
  ASSERT_EQ(mkdir(kFolder, 0755), 0);
  const std::string path = std::string(kFolder) + "/file";
  if (c.old_file) {
    sandbox::write_file(path, "old\n", 0640);
    ASSERT_EQ(chown(path.c_str(), 1001, 50), 0);
  }
  libpasswd::ReplaceOptions options;
  options.name = "file";
  options.temp = "file.tmp";
  options.keep_old_attributes = c.keep_old;
  options.mode = 0644;
  options.set_owner = true;
  options.owner = 0;
  options.group = 0;
  // Under umask 0 too: the mode is the replace's own.
  const mode_t old_umask = umask(0);
  libpasswd::ReplaceFile file;
  const auto opened = file.open(kFolder, -1, options, libpasswd::ReplaceFile::Missing::Create);
  umask(old_umask);
  ASSERT_EQ(opened, libpasswd::ReplaceFile::Opened::Ready);

  struct stat st;
  ASSERT_EQ(lstat(file.temp_path(), &st), 0) << file.temp_path();
  EXPECT_EQ(std::string(file.temp_path()).rfind(std::string(kFolder) + "/file.tmp", 0), 0u);
  EXPECT_EQ(std::string(file.temp_path()).size(), std::string(kFolder).size() + 15);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  EXPECT_EQ(st.st_uid, c.uid);
  EXPECT_EQ(st.st_gid, c.gid);

  const std::string temp = file.temp_path();
  file.abandon();
  EXPECT_FALSE(sandbox::exists(temp));
  EXPECT_EQ(c.old_file ? sandbox::read_file(path) : "<none>", c.old_file ? "old\n" : "<none>");
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReplaceFileTest,
    ::testing::Values(TempCase{"NewFile", false, true, 0644, 0, 0},
                      TempCase{"KeepsTheOldFilesModeAndOwner", true, true, 0640, 1001, 50},
                      TempCase{"GivenModeOverAnOldFile", true, false, 0644, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
