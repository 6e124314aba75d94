// SPDX-License-Identifier: LGPL-2.1-or-later
// Walks over a home that its owner may have filled with traps: the owner walk of the device
// stand-in (lh_dir_chown_recursive, which creation calls) and the home removal of deletion. The
// owner walk leaves a root file hard-linked into the home and a mount inside it as they are, each
// with a system-log line; deletion leaves a home with a mount inside it; a tree of 1,100 nested
// folders is walked with 64 descriptors.
#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "device.hpp"
#include "fixture.hpp"
#include "libpasswd.h"
#include "real_function.hpp"

using ::testing::Contains;
using ::testing::ElementsAre;

namespace {

// Run inside the next unlinkat of an entry whose name starts so, right before it: the owner's
// own change of the home, made while the walk is in it.
std::string g_unlink_trigger;
std::function<void()> g_unlink_action;

}  // namespace

// The removal of the home removes its entries by name relative to the folder's descriptor.
extern "C" int unlinkat(int folder, const char* name, int flags) {
  static auto* const real = rec::real<decltype(unlinkat)>("unlinkat");
  if (g_unlink_action && std::strncmp(name, g_unlink_trigger.c_str(), g_unlink_trigger.size()) == 0) {
    const std::function<void()> action = std::move(g_unlink_action);
    g_unlink_action = nullptr;
    const int saved = errno;
    action();
    errno = saved;
  }
  return real(folder, name, flags);
}

namespace {

constexpr char kHome[] = "/mnt/config/home/carol";
constexpr char kRootFile[] = "/mnt/root-secret";
constexpr char kOutside[] = "/mnt/outside";
constexpr int kDepth = 1100;

struct Owner {
  uid_t uid;
  nlink_t links;
};

Owner owner_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_nlink};
}

// RLIMIT_NOFILE lowered to `limit` while the object lives.
class FewDescriptors {
 public:
  explicit FewDescriptors(rlim_t limit) {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved_), 0);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  FewDescriptors(const FewDescriptors&) = delete;
  FewDescriptors& operator=(const FewDescriptors&) = delete;
  ~FewDescriptors() { EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved_), 0); }

 private:
  rlimit saved_{};
};

// `depth` folders "d", one in the other, below `top`, and a file "deep" in the last; made by
// descriptors, as the path grows past what one name may hold.
void make_deep(const std::string& top, int depth) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    close(fd);
    fd = next;
  }
  const int file = openat(fd, "deep", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
}

// The owner of "deep" at the bottom of make_deep's tree.
uid_t deepest_owner(const std::string& top, int depth) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  struct stat st {};
  EXPECT_EQ(fstatat(fd, "deep", &st, AT_SYMLINK_NOFOLLOW), 0);
  close(fd);
  return st.st_uid;
}

std::string delete_err(const std::string& text) {
  return "%USER-E-ERR: <passwd_delete_user> error removing home directory for user 'carol': " +
         text;
}

// carol is made with a home of her own (uid 1003 in the base fixture); a root file and a root
// folder wait on the same file system as the home, outside it.
struct HomeTreeTest : SandboxTest {
  void SetUp() override {
    SandboxTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(passwd_add_user("carol", sandbox::kAliceHash, nullptr, 0, 1, 0), 0);
    uid = owner_of(kHome).uid;
    ASSERT_NE(uid, 0u);
    sandbox::write_file(kRootFile, "root's own\n", 0600);
    ASSERT_EQ(mkdir(kOutside, 0755), 0);
    sandbox::write_file(std::string(kOutside) + "/file", "outside\n");
    rec::reset();
  }
  uid_t uid = 0;
};

// ---- The owner walk -----------------------------------------------------------------------

TEST_F(HomeTreeTest, OwnerWalkLeavesAHardLinkedFileAsItIsWithALogLine) {
  const std::string planted = std::string(kHome) + "/planted";
  ASSERT_EQ(link(kRootFile, planted.c_str()), 0);
  sandbox::write_file(std::string(kHome) + "/mine", "x");
  ASSERT_EQ(chown((std::string(kHome) + "/mine").c_str(), 0, 0), 0);
  // The update path of creation walks the existing home.
  ASSERT_EQ(passwd_add_user("carol", sandbox::kAliceHash, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(owner_of(kRootFile).uid, 0u);
  EXPECT_EQ(owner_of(std::string(kHome) + "/mine").uid, uid);
  EXPECT_THAT(rec::syslog_lines(),
              Contains(rec::Line{4, "lh_dir_chown_recursive: owner of " + planted +
                                        " left as it is: a file with more than one link"}));
}

TEST_F(HomeTreeTest, OwnerWalkNeverEntersAMountInsideTheHome) {
  // A bind mount of a folder of the same file system (same device, another mount) and a file
  // system of its own.
  const std::string bound = std::string(kHome) + "/bound";
  const std::string other = std::string(kHome) + "/other";
  ASSERT_EQ(mkdir(bound.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(mount(kOutside, bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount("tmpfs", other.c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0);
  sandbox::write_file(other + "/file", "x");
  EXPECT_EQ(passwd_device::dir_chown_recursive(kHome, uid, uid), 0);
  EXPECT_EQ(owner_of(std::string(kOutside) + "/file").uid, 0u);
  EXPECT_EQ(owner_of(kOutside).uid, 0u);
  EXPECT_EQ(owner_of(other + "/file").uid, 0u);
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("lh_dir_chown_recursive: " + bound +
                              " left as it is: another file system is mounted there",
                          "lh_dir_chown_recursive: " + other +
                              " left as it is: another file system is mounted there"));
  ASSERT_EQ(umount(bound.c_str()), 0);
  ASSERT_EQ(umount(other.c_str()), 0);
}

TEST_F(HomeTreeTest, OwnerWalkGoesDownElevenHundredFoldersWithSixtyFourDescriptors) {
  make_deep(kHome, kDepth);
  {
    const FewDescriptors few(64);
    EXPECT_EQ(passwd_device::dir_chown_recursive(kHome, 4321, 4321), 0);
  }
  EXPECT_EQ(deepest_owner(kHome, kDepth), 4321u);
}

TEST_F(HomeTreeTest, OwnerWalkChangesALinkAtTheTopButNotAFileWithTwoLinks) {
  ASSERT_EQ(symlink(kRootFile, "/mnt/config/home/link"), 0);
  EXPECT_EQ(passwd_device::dir_chown_recursive("/mnt/config/home/link", 4321, 4321), 0);
  EXPECT_EQ(owner_of("/mnt/config/home/link").uid, 4321u);
  EXPECT_EQ(owner_of(kRootFile).uid, 0u);
  ASSERT_EQ(link(kRootFile, "/mnt/config/home/hard"), 0);
  EXPECT_EQ(passwd_device::dir_chown_recursive("/mnt/config/home/hard", 4321, 4321), 0);
  EXPECT_EQ(owner_of(kRootFile).uid, 0u);
}

// ---- The removal ----------------------------------------------------------------------------

// libuser removes the home's name of a file linked into it from outside; the file itself, under
// its other name, stays as it was.
TEST_F(HomeTreeTest, RemovalTakesOnlyTheHomesNameOfAHardLinkedFile) {
  ASSERT_EQ(mkdir((std::string(kHome) + "/sub").c_str(), 0755), 0);
  const std::string planted = std::string(kHome) + "/sub/planted";
  ASSERT_EQ(link(kRootFile, planted.c_str()), 0);
  sandbox::write_file(std::string(kHome) + "/sub/mine", "x");
  EXPECT_EQ(passwd_delete_user("carol"), 0);
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"), "");
  EXPECT_EQ(owner_of(kRootFile).links, 1u);
  EXPECT_EQ(owner_of(kRootFile).uid, 0u);
  EXPECT_EQ(sandbox::read_file(kRootFile), "root's own\n");
  EXPECT_FALSE(sandbox::exists(kHome));
}

// A home with another mount inside it is not removed at all: libuser's removal would empty the
// other file system (here a bind mount of a folder outside the home).
TEST_F(HomeTreeTest, RemovalLeavesAHomeWithAMountInsideIt) {
  const std::string bound = std::string(kHome) + "/bound";
  ASSERT_EQ(mkdir(bound.c_str(), 0755), 0);
  ASSERT_EQ(mount(kOutside, bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_EQ(passwd_delete_user("carol"), -1);
  EXPECT_EQ(sandbox::read_file(std::string(kOutside) + "/file"), "outside\n");
  EXPECT_TRUE(sandbox::exists(std::string(kHome) + "/.profile"));
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(delete_err("`/mnt/config/home/carol' has another file system mounted "
                                     "at or below it")));
  EXPECT_EQ(rec::count("lu_homedir_remove_for_user"), 0);
  ASSERT_EQ(umount(bound.c_str()), 0);
}

// libuser's removal holds a descriptor for each level and gives up deep down: its failure is the
// deletion's, and the library's own walk, with a fixed number of descriptors, removes the rest.
TEST_F(HomeTreeTest, RemovalThatLibuserGivesUpIsFinishedByTheWalk) {
  make_deep(kHome, kDepth);
  {
    const FewDescriptors few(64);
    EXPECT_EQ(passwd_delete_user("carol"), -1);
  }
  EXPECT_FALSE(sandbox::exists(kHome));
  ASSERT_EQ(rec::event_texts().size(), 1u);
  EXPECT_THAT(rec::event_texts()[0],
              ::testing::AllOf(::testing::StartsWith(delete_err("Error opening `/mnt/config/home/carol/d/d/")),
                               ::testing::EndsWith("': Too many open files")));
  EXPECT_THAT(rec::syslog_texts(), ::testing::IsEmpty());
  // The name can be made again, with a home.
  EXPECT_EQ(passwd_add_user("carol", sandbox::kAliceHash, nullptr, 0, 1, 0), 0);
}

// The walk that finishes a removal libuser gave up. The owner moves a folder out of the home, on
// the same file system, while the walk is in it: the walk finishes the folder it holds and then
// finds that its ".." is no longer the folder it came from. It stops there, and neither climbs
// into the folder the moved one now lies in nor removes anything of it.
TEST_F(HomeTreeTest, RemovalStopsAtAFolderMovedOutWhileItIsInIt) {
  rec::arm("lu_homedir_remove_for_user");
  const std::string sub = std::string(kHome) + "/sub";
  const std::string moved = std::string(kOutside) + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  sandbox::write_file(sub + "/f1", "1");
  sandbox::write_file(sub + "/f2", "2");
  g_unlink_trigger = "f";
  g_unlink_action = [&] { ASSERT_EQ(rename(sub.c_str(), moved.c_str()), 0); };
  EXPECT_EQ(passwd_delete_user("carol"), -1);
  EXPECT_FALSE(g_unlink_action) << "the walk removed no file of sub";
  g_unlink_action = nullptr;
  EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"), "");
  // What it held it finished; the folder itself is not the home's any more.
  EXPECT_TRUE(sandbox::exists(moved));
  EXPECT_FALSE(sandbox::exists(moved + "/f1"));
  EXPECT_FALSE(sandbox::exists(moved + "/f2"));
  EXPECT_EQ(sandbox::read_file(std::string(kOutside) + "/file"), "outside\n");
  EXPECT_THAT(rec::event_texts(), ElementsAre(delete_err("generic error")));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("home /mnt/config/home/carol of user carol stays after libuser's removal "
                          "failed: `/mnt/config/home/carol/sub' was moved while it was being "
                          "removed"));
}

// Entries the owner removes while the walk is in their folder, after it was listed, are
// passed over: they are gone, as the walk would have made them.
TEST_F(HomeTreeTest, RemovalPassesOverEntriesGoneSinceTheirFolderWasRead) {
  rec::arm("lu_homedir_remove_for_user");
  const std::string sub = std::string(kHome) + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  for (const char* name : {"f1", "f2", "f3"}) sandbox::write_file(sub + "/" + name, "x");
  g_unlink_trigger = "f";
  g_unlink_action = [&] {
    for (const char* name : {"/f1", "/f2", "/f3"}) ASSERT_EQ(unlink((sub + name).c_str()), 0);
  };
  EXPECT_EQ(passwd_delete_user("carol"), -1);
  EXPECT_FALSE(g_unlink_action) << "the walk removed no file of sub";
  g_unlink_action = nullptr;
  EXPECT_FALSE(sandbox::exists(kHome));
  EXPECT_THAT(rec::event_texts(), ElementsAre(delete_err("generic error")));
  EXPECT_THAT(rec::syslog_texts(), ::testing::IsEmpty());
}

// When the walk cannot remove the rest either, the system log names the entry and the reason.
TEST_F(HomeTreeTest, RemovalThatNeitherCanFinishNamesTheEntryAndTheReason) {
  // The base of the homes bound read-only onto itself: the home is below that mount, not a mount
  // itself. Only .profile is left in it, so that it is the first entry tried.
  sandbox::remove_tree(std::string(kHome) + "/.config");
  ASSERT_EQ(mount("/mnt/config/home", "/mnt/config/home", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, "/mnt/config/home", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
            0);
  EXPECT_EQ(passwd_delete_user("carol"), -1);
  ASSERT_EQ(umount("/mnt/config/home"), 0);
  EXPECT_THAT(rec::event_texts(),
              ElementsAre(delete_err("Error removing `/mnt/config/home/carol/.profile': "
                                     "Read-only file system")));
  EXPECT_THAT(rec::syslog_texts(),
              ElementsAre("home /mnt/config/home/carol of user carol stays after libuser's removal "
                          "failed: cannot remove `/mnt/config/home/carol/.profile': Read-only file "
                          "system"));
  EXPECT_TRUE(sandbox::exists(std::string(kHome) + "/.profile"));
}

}  // namespace
