// SPDX-License-Identifier: LGPL-2.1-or-later
// The one atomic replace on its own: what the temporary file is before the first byte goes in,
// how long its name may be, and what is left when a replacement is abandoned. Its commits,
// failures and crash states are proved through the history and privilege files that use it
// (history_*, priv_level_test, reliability_crash_test). And the write loop and the descriptor
// owner under it, with a write that misbehaves.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io/fd_util.hpp"
#include "io/replace_file.hpp"
#include "fixture.hpp"
#include "io_faults.hpp"

namespace {

constexpr char kFolder[] = "/mnt/replace";

struct TempCase {
  const char* name;
  bool old_file;
  mode_t old_mode;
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
    ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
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
    ::testing::Values(TempCase{"NewFile", false, 0, true, 0644, 0, 0},
                      TempCase{"KeepsTheOldFilesModeAndOwner", true, 0640, true, 0640, 1001, 50},
                      // A group-executable setgid file: a change of owner after the mode would
                      // clear the bit.
                      TempCase{"KeepsSetgidAndStickyBits", true, 03750, true, 03750, 1001, 50},
                      TempCase{"KeepsSetuidBit", true, 04700, true, 04700, 1001, 50},
                      TempCase{"GivenModeOverAnOldFile", true, 0640, false, 0644, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The temporary file's path, folder/temp and six characters, fills the replace's buffer of 256
// bytes with its terminator at most: a folder one byte longer is refused before anything is
// made, and one that fits exactly works.
struct NameCase {
  const char* name;
  size_t path_length;  // of the temporary file's path, without the terminator
  bool fixed_temp;
  bool ready;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class TempNameTest : public SandboxTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TempNameTest, FillsTheBufferAtMost) {
  const NameCase& c = GetParam();
  // kFolder, a folder whose name makes the length, and "file.tmp" (and six characters).
  const size_t temp_length = c.fixed_temp ? 8 : 8 + 6;
  const size_t folder_length = c.path_length - 1 - temp_length;
  const std::string folder =
      std::string(kFolder) + "/" + std::string(folder_length - sizeof kFolder, 'd');
  ASSERT_EQ(folder.size(), folder_length);
  ASSERT_EQ(mkdir(kFolder, 0755), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  libpasswd::ReplaceOptions options;
  options.name = "file";
  options.temp = "file.tmp";
  options.fixed_temp = c.fixed_temp;
  libpasswd::ReplaceFile file;
  errno = 0;
  const auto opened = file.open(folder.c_str(), -1, options, libpasswd::ReplaceFile::Missing::Create);
  if (!c.ready) {
    EXPECT_EQ(opened, libpasswd::ReplaceFile::Opened::Failed);
    EXPECT_EQ(file.failure().step, libpasswd::ReplaceStep::CreateTemp);
    EXPECT_EQ(file.failure().saved_errno, ENAMETOOLONG);
    EXPECT_FALSE(sandbox::exists(folder + "/file"));
    return;
  }
  ASSERT_EQ(opened, libpasswd::ReplaceFile::Opened::Ready);
  EXPECT_EQ(std::string(file.temp_path()).size(), c.path_length);
  EXPECT_EQ(std::string(file.temp_path()).rfind(folder + "/file.tmp", 0), 0u);
  ASSERT_EQ(fputs("new\n", file.out()), 1);
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(sandbox::read_file(folder + "/file"), "new\n");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, TempNameTest,
    ::testing::Values(NameCase{"UniqueNameFillsTheBuffer", 255, false, true},
                      NameCase{"UniqueNameOneByteTooLong", 256, false, false},
                      NameCase{"FixedNameFillsTheBuffer", 255, true, true},
                      NameCase{"FixedNameOneByteTooLong", 256, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder that is missing holds no file: nothing to replace, or no place for a new one. A
// folder that cannot be opened for another reason is a failure whatever the caller asked for.
struct FolderCase {
  const char* name;
  bool folder_is_a_file;
  libpasswd::ReplaceFile::Missing missing;
  libpasswd::ReplaceFile::Opened opened;
  libpasswd::ReplaceStep step;  // when it failed
  int error;
  friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class FolderTest : public SandboxTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderTest, OpensOrSaysWhy) {
  const FolderCase& c = GetParam();
  if (c.folder_is_a_file) sandbox::write_file(kFolder, "");
  libpasswd::ReplaceOptions options;
  options.name = "file";
  options.temp = "file.tmp";
  libpasswd::ReplaceFile file;
  EXPECT_EQ(file.open(kFolder, -1, options, c.missing), c.opened);
  if (c.opened == libpasswd::ReplaceFile::Opened::Failed) {
    EXPECT_EQ(file.failure().step, c.step);
    EXPECT_EQ(file.failure().saved_errno, c.error);
  }
}

using Missing = libpasswd::ReplaceFile::Missing;
using Opened = libpasswd::ReplaceFile::Opened;
using Step = libpasswd::ReplaceStep;

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderTest,
    ::testing::Values(
        FolderCase{"MissingHoldsNothingToReplace", false, Missing::Stop, Opened::Missing, Step::OpenOld, 0},
        FolderCase{"MissingHasNoPlaceForANewFile", false, Missing::Create, Opened::Failed,
                   Step::CreateTemp, ENOENT},
        FolderCase{"FileInItsPlaceFails", true, Missing::Stop, Opened::Failed, Step::OpenOld, ENOTDIR}),
    [](const auto& info) { return std::string(info.param.name); });

// The write loop, on a file that an owner holds (as descriptor 0 too), with the next write
// misbehaving: it is retried after a signal, goes on after a short write from the first byte
// not taken, and fails with EIO when a write takes nothing. The owner then closes the
// descriptor, whatever its number.
struct WriteCase {
  const char* name;
  const char* fault;  // armed for the first write; null for none
  int code;
  bool on_descriptor_zero;
  bool written;
  int error;                 // errno when not written
  const char* content;       // what the file holds afterwards
  friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriteLoopTest : public SandboxTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WriteLoopTest, WritesEverythingOrSaysWhy) {
  const WriteCase& c = GetParam();
  const std::string path = "/mnt/written";
  // Descriptor 0 is made free for the file, and given back afterwards.
  const int saved_input = c.on_descriptor_zero ? fcntl(0, F_DUPFD_CLOEXEC, 3) : -1;
  if (c.on_descriptor_zero) {
    ASSERT_EQ(close(0), 0);
  }
  libpasswd::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const int number = fd.get();
  if (c.on_descriptor_zero) {
    EXPECT_EQ(number, 0);
  }
  ASSERT_GE(number, 0);
  if (c.fault != nullptr) io_faults::arm(c.fault, {.code = c.code});
  errno = 0;
  const bool written = libpasswd::write_all(fd.get(), "0123456789", 10);
  const int error = errno;
  fd.reset();
  const int closed = fcntl(number, F_GETFD);
  const int closed_error = errno;
  if (saved_input >= 0) {
    EXPECT_EQ(dup2(saved_input, 0), 0);
    EXPECT_EQ(close(saved_input), 0);
  }
  EXPECT_EQ(written, c.written);
  if (!c.written) {
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(sandbox::read_file(path), c.content);
  EXPECT_EQ(closed, -1);
  EXPECT_EQ(closed_error, EBADF);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, WriteLoopTest,
    ::testing::Values(
        WriteCase{"Whole", nullptr, 0, false, true, 0, "0123456789"},
        WriteCase{"InterruptedBeforeTheFirstByte", "write", EINTR, false, true, 0, "0123456789"},
        WriteCase{"ShortWriteGoesOnWhereItStopped", "short_write", 3, false, true, 0, "0123456789"},
        WriteCase{"WriteThatTakesNothingIsEio", "short_write", 0, false, false, EIO, ""},
        WriteCase{"FailedWriteKeepsItsErrno", "write", ENOSPC, false, false, ENOSPC, ""},
        WriteCase{"OnDescriptorZero", nullptr, 0, true, true, 0, "0123456789"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
