// SPDX-License-Identifier: LGPL-2.1-or-later
// Our stand-in for the device's event-log and utility libraries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "device.hpp"
#include "fixture.hpp"

using ::testing::ElementsAre;

namespace {

// One row of the table below: the list text, the class asked about and the answer expected for
// that pair.
struct ClassCase {
  const char* list;
  int event_class;
  bool enabled;
};

class ClassListTest : public ::testing::TestWithParam<ClassCase> {};

// The list and class go straight to the parser, so no environment variable takes part here.
TEST_P(ClassListTest, Parses) {
  EXPECT_EQ(passwd_device::class_enabled(GetParam().list, GetParam().event_class), GetParam().enabled);
}

// A null list enables the class, while an empty one enables nothing. Blanks and semicolons may
// surround the numbers, as in " 2 ; 3". Entries count as whole numbers: "13" does not enable class
// 1. Text such as "x" is not read as 0.
INSTANTIATE_TEST_SUITE_P(Lists, ClassListTest,
                         ::testing::Values(ClassCase{nullptr, 3, true}, ClassCase{"", 0, false},
                                           ClassCase{"0,1,3", 3, true}, ClassCase{"0,1,3", 2, false},
                                           ClassCase{" 2 ; 3", 2, true}, ClassCase{"13", 1, false},
                                           ClassCase{"x", 0, false}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// message() takes a va_list, so this wrapper turns ordinary variadic arguments into one and ends
// it once the call is back.
void call_message(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  passwd_device::message(priority, format, args);
  va_end(args);
}

struct DeviceTest : SandboxTest {};

TEST_F(DeviceTest, MessageIsRenderedAsPrintfDoesAndLoggedAtItsPriority) {
  // 600 characters, so that a short fixed buffer in the rendering would show as a cut line.
  const std::string long_name(600, 'n');
  // Set before both calls and compared after them, so a change made by either one would show.
  errno = ENOENT;
  call_message(3, "%%%s-%s-%s: <%s> gid '%jd'", "USER", "E", "ERR", "fn", static_cast<intmax_t>(-5));
  call_message(6, "%%%s-%s-%s: User %s has been created", "USER", "I", "ADD", long_name.c_str());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_THAT(rec::syslog_lines(),
              ElementsAre(rec::Line{3, "%USER-E-ERR: <fn> gid '-5'"},
                          rec::Line{6, "%USER-I-ADD: User " + long_name + " has been created"}));
}

TEST_F(DeviceTest, FlagFollowsTheEnvironmentAndKeepsErrno) {
  setenv(passwd_device::kClassesVariable, "1,3", 1);
  errno = EPERM;
  EXPECT_EQ(passwd_device::flag_get(42, 3), 1);
  EXPECT_EQ(passwd_device::flag_get(42, 0), 0);
  EXPECT_EQ(errno, EPERM);
  // With the variable gone, class 0 goes from off to on, just as the null list does in the table
  // above.
  unsetenv(passwd_device::kClassesVariable);
  EXPECT_EQ(passwd_device::flag_get(42, 0), 1);
}

TEST_F(DeviceTest, DirCreateMakesParentsWithExactBits) {
  // Under this umask a plain mkdir with 0755 would leave 0700, so finding 0755 proves the bits are
  // set exactly. The old umask is restored before the first ASSERT, which could leave the test
  // early.
  const mode_t old = umask(077);
  const lh_dir_options parents = {1, {0, 0, 0}};
  EXPECT_EQ(passwd_device::dir_create("/mnt/config/home", &parents, 0755), 0);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat("/mnt/config/home", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(passwd_device::dir_is_exist("/mnt/config/home"), 1);
  // Existing: still success, bits set again.
  EXPECT_EQ(passwd_device::dir_create("/mnt/config/home", &parents, 0700), 0);
  ASSERT_EQ(stat("/mnt/config/home", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Without the flag a missing parent is an error with errno.
  const lh_dir_options plain = {0, {0, 0, 0}};
  // Cleared first, so that the ENOENT found below can only come from this call.
  errno = 0;
  EXPECT_NE(passwd_device::dir_create("/mnt/a/b", &plain, 0755), 0);
  EXPECT_EQ(errno, ENOENT);
  // A file in the way is not a directory.
  sandbox::write_file("/mnt/file", "x");
  EXPECT_EQ(passwd_device::dir_is_exist("/mnt/file"), 0);
  EXPECT_NE(passwd_device::dir_create("/mnt/file", &parents, 0755), 0);
}

TEST_F(DeviceTest, ChownRecursiveChangesLinksButNeverFollowsThem) {
  ASSERT_EQ(mkdir("/mnt/home", 0755), 0);
  ASSERT_EQ(mkdir("/mnt/home/sub", 0755), 0);
  sandbox::write_file("/mnt/home/sub/file", "x");
  sandbox::write_file("/mnt/outside", "secret");
  // The link leads out of the tree. lstat below reads the link's own owner, while stat on the
  // target shows that it still belongs to user 0.
  ASSERT_EQ(symlink("/mnt/outside", "/mnt/home/link"), 0);
  EXPECT_EQ(passwd_device::dir_chown_recursive("/mnt/home", 1234, 5678), 0);
  struct stat st;
  for (const char* path : {"/mnt/home", "/mnt/home/sub", "/mnt/home/sub/file"}) {
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_uid, 1234u) << path;
    EXPECT_EQ(st.st_gid, 5678u) << path;
  }
  ASSERT_EQ(lstat("/mnt/home/link", &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  ASSERT_EQ(stat("/mnt/outside", &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_NE(passwd_device::dir_chown_recursive("/mnt/missing", 1, 1), 0);
}

TEST(BoundedCopyTest, CopiesAtMostSizeMinusOneAndAlwaysTerminates) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The result is the length of the source, not the number of bytes copied: 6 for "abcdef", though
  // only "abc" and the terminator fit in 4 bytes. A result of at least the size therefore means
  // the text was cut.
  EXPECT_EQ(passwd_device::bounded_copy(buf, "abcdef", sizeof buf), 6u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(passwd_device::bounded_copy(buf, "ab", sizeof buf), 2u);
  EXPECT_STREQ(buf, "ab");
  // With size 0 not even a terminator may be written, so the marker has to survive while the
  // length 3 is still returned.
  buf[0] = 'q';
  EXPECT_EQ(passwd_device::bounded_copy(buf, "abc", 0), 3u);
  EXPECT_EQ(buf[0], 'q');
}

TEST(ProcessTest, NameAndPidAreThisProcesses) {
  // The expected name is that of the test program, so renaming the binary means changing this
  // line.
  EXPECT_STREQ(passwd_device::process_name(), "device_test");
  EXPECT_EQ(passwd_device::process_id(), static_cast<int32_t>(getpid()));
}

}  // namespace
