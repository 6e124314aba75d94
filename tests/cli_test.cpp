// SPDX-License-Identifier: LGPL-2.1-or-later
// passwdctl end to end: each subcommand run as a separate process, in a sandbox folder of its
// own (--sandbox), the way a person at the keyboard runs it. The machine's files are compared
// before and after; nothing here writes below the real /etc or /mnt.
#include <crypt.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox/account_fields.hpp"
#include "sandbox/lines.hpp"
#include "support/swapper.hpp"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using support::sandbox::line_of;

namespace {

// Starts the tool as a child process, captures its exit status and output, and compares them with
// exact texts and with the files the tool leaves behind. Two runners do this: run uses pipes and
// no terminal, run_on_terminal uses a pseudo-terminal and answers prompts. The fixture adds a
// temporary sandbox folder, and its ctl helper puts that folder in front of the arguments, so
// successive calls in one test share state through the disk. Files inside the sandbox are read by
// running a shell through the tool, because this process stays outside the tool's mount namespace;
// read_file reads the machine's own view.
constexpr char kPasswdctl[] = PASSWDCTL_PATH;
// In a cross-build the tool is a program of the target: it runs through the same emulator as
// this driver. Empty in a native build.
constexpr char kEmulator[] = PASSWDCTL_EMULATOR;
// Decides which outcome the encrypt and decrypt test expects: a round trip, or a refusal with the
// message about the key.
constexpr bool kDesConfigured = PASSWD_DES_CONFIGURED != 0;

// Demo passwords of the tests.
constexpr char kFirstPassword[] = "First-Passw0rd";
constexpr char kSecondPassword[] = "Second-Passw0rd";
// MD5-crypt of "bob-pw" with the salt "saltsalt".
constexpr char kBobHash[] = "$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1";

// The status is the exit code, or 128 plus the signal number when a signal ended the child, so
// signal 9 gives 137. It stays -1 when no child could be started.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// A write may take just part of the text or be interrupted by a signal, so it continues from what
// was accepted. On another error it gives up silently; the test then fails on the missing output.
void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Replaces the calling (child) process with passwdctl and `args`, through the emulator where
// there is one.
[[noreturn]] void exec_passwdctl(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which therefore must stay alive until execv. The
  // casts are needed because execv takes non-const pointers; it does not change the strings.
  std::vector<char*> argv;
  if (kEmulator[0] != '\0') argv.push_back(const_cast<char*>(kEmulator));
  argv.push_back(const_cast<char*>(kPasswdctl));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  // Reached only when execv fails. _exit skips exit handlers and stdio flushing, which would
  // otherwise repeat the test driver's buffered output from the forked copy.
  _exit(127);
}

// Runs passwdctl with `args` and no controlling terminal, feeding `input` to its standard input,
// as root or as the user `as_user` (with its group).
Result run(const std::vector<std::string>& args, const std::string& input = "",
           std::optional<uid_t> as_user = std::nullopt) {
  int in[2], out[2], err[2];
  // Close-on-exec removes the original pipe ends from the tool, while the copies made by dup2 stay
  // open. If the tool inherited the write end of its own input, it would never see end of file
  // there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: a typed password cannot be asked for by accident
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    setenv("LC_ALL", "C", 1);
    // Settings from the caller's environment could change which events are shown or which libuser
    // configuration is read, and the tests compare messages exactly.
    unsetenv("PASSWD_EVENT_CLASSES");
    unsetenv("PASSWD_EVENTS_STDERR");
    unsetenv("LIBUSER_CONF");
    if (as_user) {
      const struct passwd* pw = getpwuid(*as_user);
      const gid_t gid = pw != nullptr ? pw->pw_gid : *as_user;
      // The user id must change last: once root is given up, the groups can no longer be set.
      // Status 126 lets a caller tell a failed switch from a failed exec, which gives 127.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(*as_user) != 0) _exit(126);
    }
    exec_passwdctl(args);
  }
  // The driver must drop its copies of the child's ends. While it held a write end of the output
  // pipes, reading them would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result result;
  size_t written = 0;
  int in_fd = in[1];
  // With nothing to send, closing at once gives the tool an immediate end of input.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  (void)signal(SIGPIPE, SIG_IGN);
  bool out_open = true, err_open = true;
  // All three streams are served together. Writing the whole input first, or reading one output to
  // its end first, could block both processes once a pipe is full.
  while (out_open || err_open || in_fd >= 0) {
    // poll skips a negative descriptor and reports no events for it, so closed streams keep their
    // place and the indexes stay fixed.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                     {err_open ? err[0] : -1, POLLIN, 0},
                     {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up can arrive while data is still in the pipe, so it leads to a read as well; the
      // stream counts as closed only when read returns nothing more.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // The tool may exit without reading its input. As SIGPIPE is ignored, the write then returns
      // an error, and the input is closed below instead of the signal ending the driver.
      const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  // Waiting comes after both outputs have been drained, so a tool with much to print cannot be
  // stuck on a full pipe here.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Gives an empty string for a file that cannot be opened, so a missing machine file compares equal
// before and after.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A crypt hash contains its own method and salt, so it serves as the setting; hashing the right
// password with it gives the same string again. A null result from crypt counts as no match.
bool crypt_matches(const char* password, const std::string& hash) {
  const char* result = crypt(password, hash.c_str());
  return result != nullptr && hash == result;
}

// The depth-first walk reports a folder as FTW_DP after its contents, when rmdir can succeed.
// Everything else is unlinked, including symbolic links, which the walk does not follow.
int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

// A fresh sandbox folder per test.
class Passwdctl : public ::testing::Test {
 protected:
  // Without root the test is skipped or failed before the folder is made. dir_ then stays empty,
  // which tells TearDown that there is nothing to remove.
  void SetUp() override {
    if (geteuid() != 0) {
      // PASSWD_REQUIRE_SANDBOX=1 (scripts/test): a suite that cannot run must not pass by skipping.
      const char* required = std::getenv("PASSWD_REQUIRE_SANDBOX");
      if (required != nullptr && std::strcmp(required, "1") == 0) {
        GTEST_FAIL() << "PASSWD_REQUIRE_SANDBOX=1, but --sandbox needs root";
      }
      GTEST_SKIP() << "--sandbox needs root";
    }
    char dir[] = "/tmp/passwdctl-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr) << std::strerror(errno);
    dir_ = dir;
  }
  void TearDown() override {
    // FTW_MOUNT keeps the walk on one file system, so it does not descend into anything mounted
    // below the folder. The result is ignored, as a failed removal says nothing about the test.
    if (!dir_.empty()) (void)nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }

  // passwdctl --sandbox DIR ARGS...
  Result ctl(std::vector<std::string> args, const std::string& input = "") {
    // The sandbox option belongs to the tool itself, so it has to stand before the subcommand.
    args.insert(args.begin(), {"--sandbox", dir_});
    return run(args, input);
  }
  // A file as the sandbox sees it ("" when it does not exist there).
  std::string file(const std::string& path) {
    // The path goes in as $0 and not as part of the script, so it needs no quoting. The trailing
    // true keeps the status at 0 for a missing file, leaving a nonzero status to mean that the
    // sandbox or shell failed.
    const Result r = ctl({"shell", "--", "sh", "-c", "cat \"$0\" 2>/dev/null || true", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  bool exists(const std::string& path) {
    // Any nonzero status reads as absent, including a failure of the tool itself.
    return ctl({"shell", "--", "test", "-e", path}).status == 0;
  }
  std::string shadow_hash(const std::string& user) {
    // Fields count from 0, so for "netop:HASH:19000:0:..." field 1 is the hash.
    return account_field(line_of(file("/etc/shadow"), user), 1);
  }

  // The account "netop" (an operator) with the first password, a history of 3, and the given options.
  void add_operator(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"add-user", "--history", "3", "--password-stdin"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("netop");
    // The password ends with a line feed, as a typed or echoed line would. A failed assertion
    // leaves just this helper, and the calling test goes on.
    const Result r = ctl(args, std::string(kFirstPassword) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "created account netop\n");
  }

  // The account "netop" written straight into the sandbox's files, as add-user would leave
  // it, so that the other subcommands are tried on their own: the first password (SHA-512),
  // aging 19000/99999, member of "admin" and "users", privilege level 5, a home from the
  // skeleton and the hash as its history.
  void seed_operator(std::string hash = crypt(kFirstPassword, "$6$seedseedseedseed")) {
    uid_t uid = 4000;
    while (getpwuid(uid) != nullptr) ++uid;
    const Result r = ctl({"shell", "--", "sh", "-ec", kSeedScript, "seed", std::to_string(uid), hash});
    ASSERT_EQ(r.status, 0) << r.err;
    seeded_uid_ = uid;
  }
  uid_t seeded_uid_ = 0;
  static constexpr char kSeedScript[] =
      "add_member() { awk -F: -v OFS=: '$1==\"admin\"||$1==\"users\" {$4 = ($4 == \"\" ? \"netop\" : "
      "$4 \",netop\")} 1' \"$1\" > \"$1.seed\"; cat \"$1.seed\" > \"$1\"; rm \"$1.seed\"; }\n"
      "echo \"netop:x:$1:65534::/mnt/config/home/netop:/usr/bin/clish\" >> /etc/passwd\n"
      "echo \"netop:$2:19000:0:99999:7:::\" >> /etc/shadow\n"
      "add_member /etc/group; add_member /etc/gshadow\n"
      "echo netop:5 > /etc/users_priv_lvl\n"
      "mkdir -p /mnt/config/home && cp -a /etc/skel /mnt/config/home/netop\n"
      "chown -R \"$1:65534\" /mnt/config/home/netop\n"
      "echo \"netop:1:$2\" > /mnt/net_fs/mnt/config/etc/opasswd\n";

  std::string dir_;
};

// ---- help -----------------------------------------------------------------------------------

const char* const kCommands[] = {"add-user", "delete-user", "set-password", "lock", "unlock",
                                 "add-to-group", "aging", "history", "hash", "verify", "priv",
                                 "list", "show", "encrypt", "decrypt", "check", "shell"};

// Help needs neither root nor a sandbox, so this is no fixture test. Each name is searched with
// the line start, the indent and a following space, so "unlock" cannot satisfy the search for
// "lock".
TEST(PasswdctlHelp, ToolHelpListsEveryCommand) {
  const Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.err, IsEmpty());
  for (const char* command : kCommands) EXPECT_THAT(r.out, HasSubstr(std::string("\n  ") + command + " "));
}

class PasswdctlCommandHelp : public ::testing::TestWithParam<const char*> {};

TEST_P(PasswdctlCommandHelp, PrintsUsage) {
  for (const char* option : {"--help", "-h"}) {
    const Result r = run({GetParam(), option});
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(std::string("usage: passwdctl ")));
    EXPECT_THAT(r.out, HasSubstr(std::string(" ") + GetParam() + " "));
    EXPECT_THAT(r.err, IsEmpty());
  }
  // Both ways of asking must give the same text, so there is one wording to keep up to date.
  EXPECT_EQ(run({"help", GetParam()}).out, run({GetParam(), "--help"}).out);
}

// Every option that a usage line of the command names (after the command: "--sandbox DIR shell"
// is the tool's) has a line of its own in the list of options.
TEST_P(PasswdctlCommandHelp, ListsEveryOptionOfItsUsage) {
  const std::vector<std::string> lines = support::sandbox::split_lines(run({GetParam(), "--help"}).out);
  std::vector<std::string> usage_options;
  std::vector<std::string> listed;
  bool in_usage = true;
  for (const std::string& line : lines) {
    in_usage = in_usage && !line.empty();
    std::smatch m;
    if (in_usage) {
      const std::string command = std::string(" ") + GetParam();
      const size_t at = line.find(command + " ") != std::string::npos ? line.find(command + " ")
                                                                        : line.find(command);
      std::string rest = at == std::string::npos ? "" : line.substr(at + command.size());
      const std::regex option("--[a-z][a-z-]*");
      for (; std::regex_search(rest, m, option); rest = m.suffix()) usage_options.push_back(m.str());
    } else if (std::regex_search(line, m, std::regex("^  (-[a-zA-Z], )?(--[a-z][a-z-]*)"))) {
      listed.push_back(m.str(2));
    }
  }
  for (const std::string& option : usage_options) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), option), listed.end()) << option;
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, PasswdctlCommandHelp, ::testing::ValuesIn(kCommands),
                         [](const auto& info) {
                           // GoogleTest allows no hyphen in a parameter name, so each one is
                           // dropped and the next letter raised: "set-password" becomes
                           // "SetPassword".
                           std::string name;
                           bool upper = true;
                           for (const char* p = info.param; *p != '\0'; ++p) {
                             if (*p == '-') {
                               upper = true;
                               continue;
                             }
                             name += upper ? static_cast<char>(std::toupper(*p)) : *p;
                             upper = false;
                           }
                           return name;
                         });

// ---- account subcommands ----------------------------------------------------------------------

TEST_F(Passwdctl, AddUserCreatesOperatorWithHomeGroupsLevelAndHistory) {
  // The helper adds a history of 3 and the password on standard input to these options, so one
  // call exercises every part of account creation that the checks below look at.
  add_operator({"--home", "--priv", "5", "--group", "users", "--shell", "/bin/bash"});

  const std::string account = line_of(file("/etc/passwd"), "netop");
  EXPECT_EQ(account_field(account, 3), "65534");  // nogroup
  EXPECT_EQ(account_field(account, 4), "");
  EXPECT_EQ(account_field(account, 5), "/mnt/config/home/netop");
  EXPECT_EQ(account_field(account, 6), "/bin/bash");
  const std::string hash = shadow_hash("netop");
  EXPECT_THAT(hash, StartsWith("$6$"));
  EXPECT_TRUE(crypt_matches(kFirstPassword, hash));
  const std::string groups = file("/etc/group");
  EXPECT_THAT(line_of(groups, "admin"), EndsWith(":netop"));
  EXPECT_THAT(line_of(groups, "users"), EndsWith(":netop"));
  EXPECT_EQ(file("/etc/users_priv_lvl"), "netop:5\n");
  // A history line is the name, the number of hashes and the hashes. The new account's own hash is
  // recorded as its first entry, so it counts as used from the start.
  EXPECT_EQ(file("/mnt/net_fs/mnt/config/etc/opasswd"), "netop:1:" + hash + "\n");
  // stat runs inside the sandbox, because the owner's name can be resolved only where netop is in
  // the passwd file.
  const Result home = ctl({"shell", "--", "stat", "-c", "%U %a", "/mnt/config/home/netop"});
  EXPECT_EQ(home.out, "netop 755\n");
}

// The given hash must reach the shadow file unchanged. Without --home and --priv neither a home
// folder nor a level line appears; the empty text stands for a missing or an empty level file
// alike.
TEST_F(Passwdctl, AddUserTakesReadyHashAndDefaultShell) {
  const Result r = ctl({"add-user", "--hash-stdin", "netop"}, std::string(kBobHash) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shadow_hash("netop"), kBobHash);
  EXPECT_EQ(account_field(line_of(file("/etc/passwd"), "netop"), 6), "/usr/bin/clish");
  EXPECT_FALSE(exists("/mnt/config/home/netop"));
  EXPECT_EQ(file("/etc/users_priv_lvl"), "");
}

TEST_F(Passwdctl, AddUserWithoutTerminalOrStdinPasswordRefusesAndCreatesNothing) {
  // run gives the child no controlling terminal and an empty input, so there is no source for a
  // password. The tool must notice this before it creates anything.
  const Result r = ctl({"add-user", "netop"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "passwdctl: add-user: no terminal to read the password from; write it to standard "
            "input and pass --password-stdin\n");
  EXPECT_EQ(line_of(file("/etc/passwd"), "netop"), "");
}

TEST_F(Passwdctl, DeleteUserRemovesAccountHomeGroupsAndLevelButKeepsHistory) {
  seed_operator();
  // The history is read before the deletion, so the last check compares the whole file byte for
  // byte.
  const std::string history = file("/mnt/net_fs/mnt/config/etc/opasswd");
  const Result r = ctl({"delete-user", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted account netop\n");
  EXPECT_EQ(line_of(file("/etc/passwd"), "netop"), "");
  EXPECT_EQ(line_of(file("/etc/shadow"), "netop"), "");
  EXPECT_THAT(file("/etc/group"), Not(HasSubstr("netop")));
  EXPECT_THAT(file("/etc/users_priv_lvl"), Not(HasSubstr("netop")));
  EXPECT_FALSE(exists("/mnt/config/home/netop"));
  EXPECT_EQ(file("/mnt/net_fs/mnt/config/etc/opasswd"), history);
}

TEST_F(Passwdctl, SetPasswordChangesItAndRefusesOneFromTheHistory) {
  seed_operator();
  Result r = ctl({"set-password", "--password-stdin", "netop"}, std::string(kSecondPassword) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "password of netop changed\n");
  const std::string second = shadow_hash("netop");
  EXPECT_TRUE(crypt_matches(kSecondPassword, second));

  r = ctl({"set-password", "--password-stdin", "netop"}, std::string(kFirstPassword) + "\n");
  EXPECT_EQ(r.status, 9);  // PASSWD_E_REPEATED
  EXPECT_EQ(r.err, "passwdctl: set-password: the password was used before by 'netop'; choose another\n");
  EXPECT_EQ(shadow_hash("netop"), second);

  r = ctl({"set-password", "--no-history-check", "--password-stdin", "netop"},
          std::string(kFirstPassword) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(crypt_matches(kFirstPassword, shadow_hash("netop")));
}

TEST_F(Passwdctl, SetPasswordTakesReadyHash) {
  seed_operator();
  const Result r = ctl({"set-password", "--hash-stdin", "netop"}, std::string(kBobHash) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shadow_hash("netop"), kBobHash);
  EXPECT_THAT(file("/mnt/net_fs/mnt/config/etc/opasswd"), EndsWith("," + std::string(kBobHash) + "\n"));
}

// A lock or disable marker is no password: it is stored, and the history neither refuses nor
// records it, however often it is given. A locked hash is a hash.
TEST_F(Passwdctl, SetPasswordTakesMarkersOutsideTheHistory) {
  seed_operator();
  const std::string history = file("/mnt/net_fs/mnt/config/etc/opasswd");
  for (const char* marker : {"!", "!!", "*", "!*", "!", "*"}) {
    const Result r = ctl({"set-password", "--hash-stdin", "netop"}, std::string(marker) + "\n");
    ASSERT_EQ(r.status, 0) << marker << ": " << r.err;
    EXPECT_EQ(shadow_hash("netop"), marker);
  }
  EXPECT_EQ(file("/mnt/net_fs/mnt/config/etc/opasswd"), history);
  const Result r = ctl({"set-password", "--hash-stdin", "netop"}, "!" + std::string(kBobHash) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shadow_hash("netop"), "!" + std::string(kBobHash));
}

TEST_F(Passwdctl, LockMarksShadowHash) {
  seed_operator();
  const std::string hash = shadow_hash("netop");
  const Result r = ctl({"lock", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "locked account netop\n");
  // Locking adds to the front of the hash and keeps the old text at the end, which is what allows
  // unlocking without knowing the password.
  EXPECT_THAT(shadow_hash("netop"), StartsWith("!"));
  EXPECT_THAT(shadow_hash("netop"), EndsWith(hash));
}

TEST_F(Passwdctl, UnlockRestoresShadowHash) {
  seed_operator();
  const std::string hash = shadow_hash("netop");
  // Locks through the tool first, so the test covers the pair: what lock writes, unlock must turn
  // back into exactly the old hash.
  ASSERT_EQ(ctl({"lock", "netop"}).status, 0);
  const Result r = ctl({"unlock", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "unlocked account netop\n");
  EXPECT_EQ(shadow_hash("netop"), hash);
}

TEST_F(Passwdctl, AddToGroupAddsMember) {
  seed_operator();
  const Result r = ctl({"add-to-group", "netop", "staff"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added netop to group staff\n");
  EXPECT_THAT(line_of(file("/etc/group"), "staff"), EndsWith(":netop"));
}

TEST_F(Passwdctl, AgingSetsEitherOrBothFields) {
  seed_operator();
  // Field 2 of a shadow line is the day of the last change, counted from 1 January 1970, and field
  // 4 is the maximum age in days.
  Result r = ctl({"aging", "--last-change", "19000", "--lifetime", "90", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "password aging of netop set: last change day 19000 lifetime 90 days\n");
  std::string entry = line_of(file("/etc/shadow"), "netop");
  EXPECT_EQ(account_field(entry, 2), "19000");
  EXPECT_EQ(account_field(entry, 4), "90");

  // -1 is a value, not "unchanged"; libuser writes it as the shadow file's empty field.
  r = ctl({"aging", "--lifetime", "-1", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  entry = line_of(file("/etc/shadow"), "netop");
  EXPECT_EQ(account_field(entry, 2), "19000");
  EXPECT_EQ(account_field(entry, 4), "");

  // Zero has to be written as "0" and not as an empty field, and the lifetime emptied by the call
  // before must stay empty, as this call does not name it.
  r = ctl({"aging", "--last-change", "0", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  entry = line_of(file("/etc/shadow"), "netop");
  EXPECT_EQ(account_field(entry, 2), "0");
  EXPECT_EQ(account_field(entry, 4), "");
}

TEST_F(Passwdctl, HistoryCheckTellsReusedFromNewPasswords) {
  seed_operator();
  // A reused password is reported by status 1 and a line on standard error, a new one by status 0
  // and a line on standard output, so a script can rely on the status alone.
  Result r = ctl({"history", "check", "--password-stdin", "netop"}, std::string(kFirstPassword) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "passwdctl: history: the password was used before by 'netop'\n");
  r = ctl({"history", "check", "--password-stdin", "netop"}, std::string(kSecondPassword) + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "not in the history of netop\n");
  // A ready hash can be checked as well; here it is the very hash recorded in the history.
  r = ctl({"history", "check", "--hash-stdin", "netop"}, shadow_hash("netop") + "\n");
  EXPECT_EQ(r.status, 1);
}

TEST_F(Passwdctl, HistoryRecordKeepsTheNewestUpToDepth) {
  // No account named ghost is created, so this also shows that recording does not need one. With
  // depth 2 the list grows to H1,H2, and recording H3 pushes out H1, the oldest.
  for (const char* hash : {"$1$a$H1", "$1$b$H2", "$1$c$H3"}) {
    const Result r = ctl({"history", "record", "--depth", "2", "--hash-stdin", "ghost"},
                         std::string(hash) + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "recorded in the history of ghost\n");
  }
  EXPECT_EQ(file("/mnt/net_fs/mnt/config/etc/opasswd"), "ghost:2:$1$b$H2,$1$c$H3\n");
}

TEST_F(Passwdctl, HistoryTrimCutsEveryEntryAndZeroRemovesTheFile) {
  // Two names get two hashes each, so trimming has to handle several lines. Cutting to 1 keeps the
  // newest: the count falls from 2 to 1 and only the second hash remains.
  for (const char* hash : {"$1$a$H1", "$1$b$H2"}) {
    ASSERT_EQ(ctl({"history", "record", "--hash-stdin", "ghost"}, std::string(hash) + "\n").status, 0);
    ASSERT_EQ(ctl({"history", "record", "--hash-stdin", "spook"}, std::string(hash) + "\n").status, 0);
  }
  Result r = ctl({"history", "trim", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "password history trimmed to 1 hashes per account\n");
  EXPECT_EQ(file("/mnt/net_fs/mnt/config/etc/opasswd"), "ghost:1:$1$b$H2\nspook:1:$1$b$H2\n");
  r = ctl({"history", "trim", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "password history removed\n");
  EXPECT_FALSE(exists("/mnt/net_fs/mnt/config/etc/opasswd"));
}

TEST_F(Passwdctl, HashMakesMd5AndSha512AndHonoursSetting) {
  Result r = run({"hash", "--password-stdin", "--setting", "$1$saltsalt", "md5"}, "bob-pw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kBobHash) + "\n");
  EXPECT_EQ(r.err, "passwdctl: hash: the setting chose md5-crypt\n");
  // The setting decides, and says so when it is not the method named.
  r = run({"hash", "--password-stdin", "--setting", kBobHash, "sha512"}, "bob-pw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kBobHash) + "\n");
  EXPECT_EQ(r.err, "passwdctl: hash: the setting chose md5-crypt, not sha512\n");
  r = run({"hash", "--password-stdin", "sha512"}, "bob-pw\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, MatchesRegex("\\$6\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]{86}\n"));
  EXPECT_TRUE(crypt_matches("bob-pw", r.out.substr(0, r.out.size() - 1)));
  r = run({"hash", "--password-stdin", "md5"}, "bob-pw\n");
  EXPECT_THAT(r.out, MatchesRegex("\\$1\\$[./0-9A-Za-z]{8}\\$[./0-9A-Za-z]{22}\n"));
  r = run({"hash", "--password-stdin", "--setting", "no:setting", "sha512"}, "bob-pw\n");
  EXPECT_EQ(r.status, 3);  // PASSWD_E_INVALID
  EXPECT_EQ(r.err, "passwdctl: hash: crypt cannot hash with the setting 'no:setting'\n");
}

TEST_F(Passwdctl, VerifyAnswersMatchAndMismatch) {
  seed_operator();
  Result r = ctl({"verify", "--password-stdin", "netop"}, std::string(kFirstPassword) + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "password of netop matches\n");
  r = ctl({"verify", "--password-stdin", "netop"}, std::string(kSecondPassword) + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "passwdctl: verify: the password of 'netop' does not match\n");
  r = ctl({"verify", "--password-stdin", "nosuch"}, std::string(kFirstPassword) + "\n");
  EXPECT_EQ(r.status, 4);  // PASSWD_E_NO_USER
  EXPECT_EQ(r.err, "passwdctl: verify: no shadow entry for 'nosuch'\n");
}

TEST_F(Passwdctl, PrivChangesAndRemovesExistingLinesOnly) {
  seed_operator();
  Result r = ctl({"priv", "netop", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "privilege level of netop set to 7\n");
  EXPECT_EQ(file("/etc/users_priv_lvl"), "netop:7\n");
  r = ctl({"priv", "--remove", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "privilege level of netop removed\n");
  // Removing the only line removes the file too. The next call finds no file and must still
  // succeed, saying that nothing changed and not adding a line.
  EXPECT_FALSE(exists("/etc/users_priv_lvl"));
  r = ctl({"priv", "netop", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "netop has no privilege line; nothing changed\n");
}

TEST_F(Passwdctl, ListMasksHashesUnlessAsked) {
  seed_operator();
  const std::string hash = shadow_hash("netop");
  Result r = ctl({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("NAME "));
  // MatchesRegex has to match the whole output, so the groups at both ends take up the lines of
  // the other accounts.
  EXPECT_THAT(r.out, MatchesRegex("(.*\n)*netop +sha512-crypt\n(.*\n)*"));
  EXPECT_THAT(r.out, Not(HasSubstr("$6$")));
  r = ctl({"list", "--show-hashes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The seed uses a fixed salt, so the beginning of the hash is known without repeating all of it.
  EXPECT_THAT(r.out, MatchesRegex("(.*\n)*netop +" + std::string("\\$6\\$seedseedseedseed\\$") + "[^\n]*\n(.*\n)*"));
  EXPECT_THAT(r.out, HasSubstr(" " + hash + "\n"));
  // A locked entry must still be named by its method, which means that the lock mark is taken off
  // before the method is recognised.
  ASSERT_EQ(ctl({"lock", "netop"}).status, 0);
  r = ctl({"list"});
  EXPECT_THAT(r.out, MatchesRegex("(.*\n)*netop +locked, sha512-crypt\n(.*\n)*"));
}

TEST_F(Passwdctl, ShowPrintsRecordGroupsPasswordAgingAndLevel) {
  seed_operator();
  const Result r = ctl({"show", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("name:             netop\n"));
  EXPECT_THAT(r.out, HasSubstr("primary group:    nogroup (65534)\n"));
  EXPECT_THAT(r.out, HasSubstr("home:             /mnt/config/home/netop\n"));
  EXPECT_THAT(r.out, HasSubstr("shell:            /usr/bin/clish\n"));
  EXPECT_THAT(r.out, HasSubstr("groups:           users admin\n"));
  EXPECT_THAT(r.out, HasSubstr("password:         sha512-crypt\n"));
  // 19000 days after 1 January 1970 is 8 January 2022; the raw number is shown beside the date.
  EXPECT_THAT(r.out, HasSubstr("last change:      19000 (2022-01-08)\n"));
  EXPECT_THAT(r.out, HasSubstr("lifetime (days):  99999\n"));
  EXPECT_THAT(r.out, HasSubstr("privilege level:  5\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("$6$")));
}

// show and priv read the level file alike: every line of the account, in order, and no line of
// an account whose name only begins with it.
TEST_F(Passwdctl, ShowAndPrivTakeEveryLineOfTheAccountAndNoOther) {
  seed_operator();
  ASSERT_EQ(ctl({"shell", "--", "sh", "-c", "printf 'netops:1\\nnetop:5\\nnetop:7\\n' > /etc/users_priv_lvl"}).status, 0);
  Result r = ctl({"show", "netop"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("privilege level:  5, 7\n"));
  r = ctl({"priv", "--remove", "net"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "net has no privilege line; nothing changed\n");
  r = ctl({"priv", "netop", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "privilege level of netop set to 6\n");
  EXPECT_EQ(file("/etc/users_priv_lvl"), "netops:1\nnetop:6\nnetop:6\n");
}

// Read by someone who may not read the shadow file, the C library's lookup would go on to the
// next source of the name service, which may make an entry up; show and list say so instead.
// (Run on the machine's own files: nothing here writes.)
TEST_F(Passwdctl, ShowAndListSayWhenTheShadowFileCannotBeRead) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  for (const char* command : {"show", "list"}) {
    std::vector<std::string> args = {command};
    if (args[0] == "show") args.push_back("root");
    const Result r = run(args, "", 65534);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run " << kPasswdctl;
    EXPECT_EQ(r.status, 11);  // PASSWD_E_STORAGE
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("passwdctl: ") + command +
                         ": cannot read /etc/shadow: Permission denied (run as root)\n");
  }
}

TEST_F(Passwdctl, EncryptAndDecryptRoundTripThroughStandardStreams) {
  const std::string plain = "a buffer of forty-two bytes, give or take.";
  const Result encrypted = run({"encrypt"}, plain);
  if (!kDesConfigured) {
    // An unconfigured build has the all-zero key, which the cipher refuses.
    EXPECT_EQ(encrypted.status, 16);  // PASSWD_E_KEY
    EXPECT_EQ(encrypted.out, "");
    EXPECT_EQ(encrypted.err,
              "passwdctl: encrypt: the buffer cipher refused its key: this build has no usable DES "
              "key (configure the build with -DPASSWD_DES_KEY_FILE=FILE: the key and IV in a file "
              "only its owner may read)\n");
    return;
  }
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(encrypted.out.size(), plain.size());
  EXPECT_NE(encrypted.out, plain);
  const Result decrypted = run({"decrypt"}, encrypted.out);
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  EXPECT_EQ(decrypted.out, plain);
  EXPECT_EQ(run({"encrypt"}).out, "");
}

TEST_F(Passwdctl, ShellRunsCommandsInsideTheSandboxOnly) {
  Result r = ctl({"shell", "--", "grep", "^modules", "/etc/libuser.conf"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "modules = files shadow\n");
  // Without a sandbox the command would run on the real machine, so the tool refuses with the
  // status for wrong usage, even for a harmless command.
  r = run({"shell", "--", "true"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: shell: runs only inside --sandbox DIR\n");
}

// The command gets standard input, output and error and no other descriptor of passwdctl's:
// here one that passwdctl itself was started with, open without close-on-exec.
TEST_F(Passwdctl, ShellGivesTheCommandNoOtherDescriptor) {
  const int extra = open("/dev/null", O_RDONLY);  // no O_CLOEXEC: passwdctl gets it
  ASSERT_GE(extra, 3) << std::strerror(errno);
  const Result r = ctl({"shell", "--", "sh", "-c",
                        "for fd in $(seq 3 " + std::to_string(extra + 8) +
                            "); do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true"});
  close(extra);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// ---- exit statuses and --json ------------------------------------------------------------------

// A command on the seeded operator "netop" (its first password; aging 19000/99999; admin and
// users; level 5), after `script` ran in the sandbox: its status, and what it prints on
// standard output (exactly, or as a part of it) and, where the row gives it, on standard error
// (exactly). Each reason of the library has its status, 2 + its code; with --json, list, show,
// verify and history check print one object: the answer, or the reason of a failure. "{uid}"
// stands for the operator's uid.
struct StatusRow {
  const char* name;
  const char* script;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string out;
  bool exact = true;
  const char* err = nullptr;
};

void PrintTo(const StatusRow& row, std::ostream* os) { *os << row.name; }

class PasswdctlStatus : public Passwdctl, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(PasswdctlStatus, ExitsWithTheReasonsStatusAndPrintsTheAnswer) {
  const StatusRow& row = GetParam();
  seed_operator();
  const Result prepared = ctl({"shell", "--", "sh", "-ec", row.script});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const Result r = ctl(row.args, row.input);
  EXPECT_EQ(r.status, row.status) << r.err;
  std::string out = row.out;
  if (const size_t at = out.find("{uid}"); at != std::string::npos) {
    out.replace(at, 5, std::to_string(seeded_uid_));
  }
  if (row.exact) {
    EXPECT_EQ(r.out, out);
  } else {
    EXPECT_THAT(r.out, HasSubstr(out));
  }
  if (row.err != nullptr) {
    EXPECT_EQ(r.err, row.err);
  }
}

constexpr char kPassword1[] = "First-Passw0rd\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, PasswdctlStatus,
    ::testing::Values(
        // Answers.
        StatusRow{"ListJson", "true", {"list", "--json"}, "", 0,
                  "{\"name\":\"netop\",\"password\":\"sha512-crypt\"}", false},
        StatusRow{"ListJsonShowsFields", "true", {"list", "--json", "--show-hashes"}, "", 0,
                  "{\"name\":\"netop\",\"password\":\"sha512-crypt\",\"field\":\"$6$seedseedseedseed$",
                  false},
        StatusRow{"ShowJson", "true", {"show", "--json", "netop"}, "", 0,
                  "{\"name\":\"netop\",\"uid\":{uid},\"gid\":65534,\"primary_group\":\"nogroup\","
                  "\"gecos\":\"\",\"home\":\"/mnt/config/home/netop\",\"shell\":\"/usr/bin/clish\","
                  "\"groups\":[\"users\",\"admin\"],\"shadow\":{\"password\":\"sha512-crypt\","
                  "\"last_change\":19000,\"lifetime\":99999},\"privilege_levels\":[\"5\"]}\n"},
        StatusRow{"ShowJsonWithoutShadowEntryOrLevel",
                  "sed -i '/^netop:/d' /etc/shadow; rm /etc/users_priv_lvl", {"show", "--json", "netop"},
                  "", 0, "\"shadow\":null,\"privilege_levels\":[]}\n", false},
        // Bytes that are no UTF-8 come out as the characters of their values; UTF-8 stays.
        StatusRow{"ShowJsonEscapesTheName",
                  "sed -i 's/^netop:\\([^:]*\\):\\([^:]*\\):\\([^:]*\\)::/netop:\\1:\\2:\\3:J\\xc3\\xb6rg \\xff \\\\\":/' /etc/passwd",
                  {"show", "--json", "netop"}, "", 0,
                  "\"gecos\":\"J\xc3\xb6rg \\u00ff \\\\\\\"\",", false},
        // Text from outside, on the lines of an answer as on error lines: control characters
        // (C0, DEL, C1) escaped, UTF-8 as it is.
        StatusRow{"ListShowsNamesAsEveryLineDoes",
                  "printf 'j\\303\\266s\\303\\251\\033[31m\\302\\233\\177:$1$a$b:19000:0:99999:7:::\\n' >> /etc/shadow",
                  {"list"}, "", 0, "\nj\xc3\xb6s\xc3\xa9\\x1b[31m\\xc2\\x9b\\x7f  ", false},
        StatusRow{"ShowShowsTextsAsEveryLineDoes",
                  "sed -i 's/^netop:\\([^:]*\\):\\([^:]*\\):\\([^:]*\\)::/netop:\\1:\\2:\\3:J\\xc3\\xb6rg \\x1b[2J \\xc2\\x9b \\x7f \\\\:/' /etc/passwd",
                  {"show", "netop"}, "", 0,
                  "\ngecos:            J\xc3\xb6rg \\x1b[2J \\xc2\\x9b \\x7f \\\\\n", false},
        StatusRow{"HistoryRecordShowsTheNameAsEveryLineDoes", "true",
                  {"history", "record", "--hash-stdin", "gh\x1b]0;x\x07\xc3\xb6st"}, "$1$a$b\n", 0,
                  "recorded in the history of gh\\x1b]0;x\\x07\xc3\xb6st\n"},
        StatusRow{"VerifyJsonMatch", "true", {"verify", "--json", "--password-stdin", "netop"},
                  kPassword1, 0, "{\"user\":\"netop\",\"match\":true}\n"},
        StatusRow{"VerifyJsonNoMatch", "true", {"verify", "--json", "--password-stdin", "netop"},
                  "another\n", 1, "{\"user\":\"netop\",\"match\":false}\n"},
        StatusRow{"HistoryCheckJsonFound", "true",
                  {"history", "check", "--json", "--password-stdin", "netop"}, kPassword1, 1,
                  "{\"user\":\"netop\",\"in_history\":true}\n"},
        StatusRow{"HistoryCheckJsonNew", "true",
                  {"history", "check", "--json", "--password-stdin", "netop"}, "another\n", 0,
                  "{\"user\":\"netop\",\"in_history\":false}\n"},
        // Failures: the reason's name, code and text, and passwdctl's message.
        StatusRow{"ShowJsonNoAccount", "true", {"show", "--json", "nosuch"}, "", 4,
                  "{\"error\":{\"name\":\"PASSWD_E_NO_USER\",\"code\":2,\"text\":\"no such account\","
                  "\"message\":\"no account named 'nosuch'\"}}\n"},
        StatusRow{"VerifyJsonNoShadowEntry", "true", {"verify", "--json", "--password-stdin", "nosuch"},
                  "x\n", 4,
                  "{\"error\":{\"name\":\"PASSWD_E_NO_USER\",\"code\":2,\"text\":\"no such account\","
                  "\"message\":\"no shadow entry for 'nosuch'\"}}\n"},
        StatusRow{"VerifyJsonLockedAccount", "sed -i 's/^netop:/netop:!!/' /etc/shadow",
                  {"verify", "--json", "--password-stdin", "netop"}, kPassword1, 8,
                  "{\"error\":{\"name\":\"PASSWD_E_NO_PASSWORD\",\"code\":6,\"text\":\"the account has "
                  "no usable password\",\"message\":\"the stored password of 'netop' is locked or "
                  "disabled; no password matches it\"}}\n"},
        // Read, the history answers "new" with a reason: that is no answer.
        StatusRow{"HistoryCheckJsonUnreadable",
                  "rm /mnt/net_fs/mnt/config/etc/opasswd; mkdir /mnt/net_fs/mnt/config/etc/opasswd",
                  {"history", "check", "--json", "--password-stdin", "netop"}, kPassword1, 15,
                  "{\"error\":{\"name\":\"PASSWD_E_HISTORY_FILE\",\"code\":13,\"text\":\"the password "
                  "history could not be read or written\",\"message\":\"the history of 'netop' could "
                  "not be checked: the password history could not be read or written; the system log "
                  "says more (or run again with --verbose)\"}}\n"},
        // Bad usage has no reason: nothing on standard output.
        StatusRow{"ListJsonBadUsage", "true", {"list", "--json", "extra"}, "", 2, ""},
        // One status per reason.
        StatusRow{"AddUserAllDigits", "true", {"add-user", "--password-stdin", "4711"}, kPassword1,
                  3, ""},
        StatusRow{"AddUserUnknownGroup", "true",
                  {"add-user", "--group", "nosuch", "--password-stdin", "op2"}, kPassword1, 5, ""},
        StatusRow{"AddUserRoot", "true", {"add-user", "--password-stdin", "root"}, kPassword1, 6, ""},
        StatusRow{"UnlockWithoutPassword", "sed -i 's/^netop:[^:]*:/netop:!!:/' /etc/shadow",
                  {"unlock", "netop"}, "", 8, ""},
        StatusRow{"SetPasswordFromTheHistory", "true", {"set-password", "--password-stdin", "netop"},
                  kPassword1, 9, ""},
        // The password is stored first: a history that cannot be written leaves it set.
        StatusRow{"SetPasswordStoredButNotRecorded", "rm -r /mnt/net_fs",
                  {"set-password", "--password-stdin", "netop"}, "Second-Passw0rd\n", 15, "", true,
                  "passwdctl: set-password: the password of 'netop' was set, but not recorded in the "
                  "history: the password history could not be read or written; the system log says "
                  "more (or run again with --verbose)\n"},
        // The library finds the account in the files, whatever the name service reads.
        StatusRow{"LockWhenTheNameServiceReadsNoFiles",
                  "printf 'passwd: systemd\\ngroup: files\\nshadow: files\\n' > /etc/nsswitch.conf",
                  {"lock", "netop"}, "", 0, "locked account netop\n"},
        // The level file as the library reads it: one whose line has no ':' is no answer.
        StatusRow{"ShowJsonMalformedPrivilegeFile", "echo noise >> /etc/users_priv_lvl",
                  {"show", "--json", "netop"}, "", 14,
                  "{\"error\":{\"name\":\"PASSWD_E_PRIV_FILE\",\"code\":12,\"text\":\"the "
                  "privilege-level file could not be read or written\",\"message\":\"/etc/"
                  "users_priv_lvl holds a line without ':'\"}}\n"},
        StatusRow{"LockDisabledAccount", "sed -i 's/^netop:[^:]*:/netop:*:/' /etc/shadow",
                  {"lock", "netop"}, "", 12, ""},
        StatusRow{"AddUserHomeCannotBeMade", "rm -r /mnt/config; touch /mnt/config",
                  {"add-user", "--home", "--password-stdin", "op2"}, kPassword1, 13, ""},
        StatusRow{"PrivMalformedFile", "echo noise >> /etc/users_priv_lvl", {"priv", "netop", "3"},
                  "", 14, ""},
        StatusRow{"HistoryRecordFolderMissing", "rm -r /mnt/net_fs",
                  {"history", "record", "--hash-stdin", "netop"}, "$1$a$b\n", 15, ""},
        StatusRow{"DeleteHomeStays", "chown root /mnt/config/home/netop", {"delete-user", "netop"},
                  "", 19, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- bad input: one line on stderr, nothing on stdout, nothing done ----------------------------

struct BadInput {
  // One row of the table: the name becomes the test's name, args follow the sandbox option, input
  // goes to standard input, and status and err are the expected results.
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;
};

// Makes GoogleTest print the row's name in messages instead of the members of the whole struct.
void PrintTo(const BadInput& row, std::ostream* os) { *os << row.name; }

constexpr char kNoStoredHash[] =
    "passwdctl: set-password: the hash is no complete MD5-crypt ($1$) or SHA-512-crypt ($6$) hash, "
    "nor a lock ('!') or disable ('*') marker\n";

class PasswdctlBadInput : public Passwdctl, public ::testing::WithParamInterface<BadInput> {};

TEST_P(PasswdctlBadInput, FailsWithOneLine) {
  // The first read also prepares the sandbox, so the comparison at the end shows the effect of the
  // tested call alone.
  const std::string before = file("/etc/passwd") + file("/etc/shadow") + file("/etc/group");
  const Result r = ctl(GetParam().args, GetParam().input);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, GetParam().err);
  EXPECT_EQ(file("/etc/passwd") + file("/etc/shadow") + file("/etc/group"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PasswdctlBadInput,
    ::testing::Values(
        // A failure's status is 2 and the library's code: 4 no such account, 5 no such group.
        BadInput{"UnknownAccount", {"lock", "nosuch"}, "", 4, "passwdctl: lock: no account named 'nosuch'\n"},
        BadInput{"UnknownAccountToDelete", {"delete-user", "nosuch"}, "", 4,
                 "passwdctl: delete-user: no account named 'nosuch'\n"},
        BadInput{"UnknownAccountToShow", {"show", "nosuch"}, "", 4, "passwdctl: show: no account named 'nosuch'\n"},
        BadInput{"UnknownAccountForPassword", {"set-password", "--password-stdin", "nosuch"}, "x\n", 4,
                 "passwdctl: set-password: no account named 'nosuch'\n"},
        BadInput{"UnknownGroup", {"add-to-group", "root", "nosuch"}, "", 5,
                 "passwdctl: add-to-group: no group named 'nosuch'\n"},
        BadInput{"UnknownGroupAtCreation", {"add-user", "--group", "nosuch", "--password-stdin", "netop"},
                 "x\n", 5, "passwdctl: add-user: no group named 'nosuch'\n"},
        BadInput{"MalformedNumber", {"add-user", "--priv", "5x", "netop"}, "", 2,
                 "passwdctl: add-user: --priv: '5x' is not a whole number\n"},
        BadInput{"NumberWithLeadingSpace", {"add-user", "--history", " 3", "netop"}, "", 2,
                 "passwdctl: add-user: --history: ' 3' is not a whole number\n"},
        BadInput{"NegativeLevel", {"add-user", "--priv", "-1", "netop"}, "", 2,
                 "passwdctl: add-user: --priv: '-1' is out of range (0 to 2147483647)\n"},
        BadInput{"NumberOutOfRange", {"aging", "--lifetime", "99999999999", "root"}, "", 2,
                 "passwdctl: aging: --lifetime: '99999999999' is out of range (-2147483647 to 2147483647)\n"},
        BadInput{"UnchangedSentinelAsValue", {"aging", "--last-change", "-2147483648", "root"}, "", 2,
                 "passwdctl: aging: --last-change: '-2147483648' is out of range (-2147483647 to 2147483647)\n"},
        BadInput{"MalformedDepth", {"history", "trim", "all"}, "", 2,
                 "passwdctl: history: DEPTH: 'all' is not a whole number\n"},
        BadInput{"MissingAccount", {"lock"}, "", 2, "passwdctl: lock: missing USER\n"},
        BadInput{"MissingGroup", {"add-to-group", "root"}, "", 2, "passwdctl: add-to-group: missing GROUP\n"},
        BadInput{"MissingOptionValue", {"add-user", "netop", "--shell"}, "", 2,
                 "passwdctl: add-user: option '--shell' needs a value\n"},
        BadInput{"MissingAgingField", {"aging", "root"}, "", 2,
                 "passwdctl: aging: give --last-change, --lifetime or both\n"},
        BadInput{"MissingHistoryAction", {"history"}, "", 2, "passwdctl: history: missing check, record or trim\n"},
        BadInput{"MissingCommand", {}, "", 2, "passwdctl: missing COMMAND; 'passwdctl --help' lists them\n"},
        BadInput{"LineFeedInAccountName", {"add-user", "--password-stdin", "op\nerator"}, "x\n", 3,
                 "passwdctl: add-user: account 'op\\nerator' could not be created: invalid argument; "
                 "the system log says more (or run again with --verbose)\n"},
        BadInput{"LineFeedInGroupName", {"add-to-group", "root", "wheel\n"}, "", 5,
                 "passwdctl: add-to-group: no group named 'wheel\\n'\n"},
        BadInput{"ColonInAccountName", {"lock", "ro:ot"}, "", 4, "passwdctl: lock: no account named 'ro:ot'\n"},
        BadInput{"SlashInAccountName", {"add-user", "--home", "--password-stdin", "../../etc"}, "x\n", 3,
                 "passwdctl: add-user: account '../../etc' could not be created: invalid argument; "
                 "the system log says more (or run again with --verbose)\n"},
        BadInput{"EmptyAccountName", {"delete-user", ""}, "", 3,
                 "passwdctl: delete-user: account '' could not be deleted: invalid argument; the "
                 "system log says more (or run again with --verbose)\n"},
        // UTF-8 as it is on the error line, control characters escaped.
        BadInput{"NameWithUtf8AndAControlCharacter", {"lock", "j\xc3\xb6s\xc3\xa9\x1b"}, "", 4,
                 "passwdctl: lock: no account named 'j\xc3\xb6s\xc3\xa9\\x1b'\n"},
        BadInput{"LineFeedInShell", {"add-user", "--shell", "/bin/sh\nx", "netop"}, "", 2,
                 "passwdctl: add-user: --shell '/bin/sh\\nx' contains ':' or a line feed\n"},
        BadInput{"UnknownOption", {"lock", "--force", "root"}, "", 2, "passwdctl: lock: unknown option '--force'\n"},
        BadInput{"ValueForFlag", {"add-user", "--home=yes", "netop"}, "", 2,
                 "passwdctl: add-user: option '--home' takes no value\n"},
        BadInput{"ExtraArgument", {"lock", "root", "bob"}, "", 2, "passwdctl: lock: unexpected argument 'bob'\n"},
        BadInput{"UnknownCommand", {"frobnicate"}, "", 2,
                 "passwdctl: unknown command 'frobnicate'; 'passwdctl --help' lists them\n"},
        BadInput{"UnknownHashMethod", {"hash", "--password-stdin", "des"}, "x\n", 2,
                 "passwdctl: hash: unknown method 'des'; use md5 or sha512\n"},
        BadInput{"EmptyPassword", {"add-user", "--password-stdin", "netop"}, "\n", 2,
                 "passwdctl: add-user: the password is empty\n"},
        BadInput{"NoPasswordOnStdin", {"add-user", "--password-stdin", "netop"}, "", 2,
                 "passwdctl: add-user: standard input holds no password\n"},
        BadInput{"HashThatBreaksTheShadowLine", {"add-user", "--hash-stdin", "netop"}, "$1$a:0:0\n", 2,
                 "passwdctl: add-user: the hash contains ':', ',', '#', white space or a control character\n"},
        BadInput{"TwoSecretSources", {"add-user", "--hash-stdin", "--password-stdin", "netop"}, "", 2,
                 "passwdctl: add-user: --password-stdin and --hash-stdin exclude each other\n"},
        BadInput{"CutHash", {"set-password", "--hash-stdin", "root"}, "$6$abc$def\n", 2, kNoStoredHash},
        BadInput{"HashWithASaltCryptWouldCut", {"set-password", "--hash-stdin", "root"},
                 "$1$saltsaltX$/OFXzegi.UlWhhCo/8NqE1\n", 2, kNoStoredHash},
        BadInput{"SettingWithoutHash", {"add-user", "--hash-stdin", "netop"}, "$1$saltsalt\n", 2,
                 "passwdctl: add-user: the hash is no complete MD5-crypt ($1$) or SHA-512-crypt ($6$) "
                 "hash, nor a lock ('!') or disable ('*') marker\n"},
        BadInput{"HashOfAnotherMethod", {"set-password", "--hash-stdin", "root"},
                 "$5$saltsalt$3Gbh6JFYA3sPbC7Gh3Hs4L7RmmOx2HD4t3OpLVVvmQ6\n", 2, kNoStoredHash},
        BadInput{"DoubleDisableMarker", {"set-password", "--hash-stdin", "root"}, "**\n", 2, kNoStoredHash},
        BadInput{"PrivForNameWithoutAccount", {"priv", "ghost", "3"}, "", 4,
                 "passwdctl: priv: no account named 'ghost'\n"},
        BadInput{"AgingBelowMinusOne", {"aging", "--lifetime", "-5", "root"}, "", 3,
                 "passwdctl: aging: the password aging of 'root' could not be set: invalid argument; "
                 "the system log says more (or run again with --verbose)\n"},
        BadInput{"GlobalOptionAfterCommand", {"list", "--sandbox", "/tmp"}, "", 2,
                 "passwdctl: list: '--sandbox' is a global option: it goes before the command, as in "
                 "'passwdctl --sandbox DIR list ...'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the target's prerequisites --------------------------------------------------------------

constexpr char kCheckAllMetShell[] = "/bin/sh";

TEST_F(Passwdctl, CheckFindsEveryPrerequisiteMetInAFreshSandbox) {
  const Result r = ctl({"check", "--shell", kCheckAllMetShell});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& line : support::sandbox::split_lines(r.out)) {
    EXPECT_THAT(line, StartsWith("ok       "));
  }
  EXPECT_THAT(r.out, HasSubstr("ok       group 'admin' in /etc/group and /etc/gshadow\n"));
  EXPECT_THAT(r.out, HasSubstr("ok       folder of the password history /mnt/net_fs/mnt/config/etc\n"));
}

// The machine's own files, read by someone who is not root.
TEST_F(Passwdctl, CheckAsAnotherUserSaysRootIsNeeded) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const Result r = run({"check"}, "", 65534);
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run " << kPasswdctl;
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, StartsWith("not met  running as root, as the library's hosts do: uid 65534; run "
                                "the host (and passwdctl) as root\n"));
  EXPECT_THAT(r.err, MatchesRegex("passwdctl: check: [0-9]+ of 12 prerequisites not met\n"));
}

// One prerequisite taken away from a fresh sandbox: check names it, says how to meet it, and
// finds the other ones met.
struct BrokenTarget {
  const char* name;
  const char* script;  // run in the sandbox before the check
  std::string line;    // the check's line of it
  const char* shell = kCheckAllMetShell;
};

void PrintTo(const BrokenTarget& row, std::ostream* os) { *os << row.name; }

class PasswdctlCheck : public Passwdctl, public ::testing::WithParamInterface<BrokenTarget> {};

TEST_P(PasswdctlCheck, NamesTheOnePrerequisiteNotMetAndHowToMeetIt) {
  const Result broken = ctl({"shell", "--", "sh", "-ec", GetParam().script});
  ASSERT_EQ(broken.status, 0) << broken.err;
  const Result r = ctl({"check", "--shell", GetParam().shell});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\nnot met  " + GetParam().line + "\n"));
  EXPECT_EQ(r.err, "passwdctl: check: 1 of 12 prerequisites not met\n");
}

INSTANTIATE_TEST_SUITE_P(
    Prerequisites, PasswdctlCheck,
    ::testing::Values(
        BrokenTarget{"AdminGroupMissing", "sed -i '/^admin:/d' /etc/group",
                     "group 'admin' in /etc/group and /etc/gshadow: missing from /etc/group; add it: "
                     "groupadd admin"},
        BrokenTarget{"NogroupMissingFromGshadow", "sed -i '/^nogroup:/d' /etc/gshadow",
                     "group 'nogroup' in /etc/group and /etc/gshadow: missing from /etc/gshadow; "
                     "grpconv adds it"},
        BrokenTarget{"NoLibuserConf", "rm /etc/libuser.conf",
                     "libuser.conf (/etc/libuser.conf): modules and create_modules name files and "
                     "shadow: cannot be read (No such file or directory); libuser refuses to start "
                     "without it: write one whose [defaults] have modules = files shadow and "
                     "create_modules = files shadow"},
        BrokenTarget{"CreationWithoutShadowModule",
                     "sed -i 's/^create_modules = .*/create_modules = files/' /etc/libuser.conf",
                     "libuser.conf (/etc/libuser.conf): modules and create_modules name files and "
                     "shadow: create_modules = files; set it to files shadow in [defaults] (without "
                     "shadow the hashes would go to /etc/passwd)"},
        BrokenTarget{"ModulesMissing", "printf '[defaults]\\nmoduledir = /nonexistent\\n' > /etc/libuser.conf",
                     "libuser's modules files and shadow in /nonexistent: "
                     "/nonexistent/libuser_files.so: No such file or directory; install libuser's "
                     "modules there"},
        BrokenTarget{"ShadowNotFromTheFiles",
                     "printf 'passwd: files\\ngroup: files\\nshadow: db\\n' > /etc/nsswitch.conf",
                     "name service: passwd, group and shadow from the files (/etc/nsswitch.conf): "
                     "'shadow: db' has no files; put files first on that line"},
        BrokenTarget{"ShellMissing", "true",
                     "login shell /nonexistent/clish: No such file or directory; install the shell "
                     "there, or give the accounts another one (add-user --shell PATH, check --shell "
                     "PATH)",
                     "/nonexistent/clish"},
        BrokenTarget{"SkeletonMissing", "rm -r /etc/skel",
                     "skeleton of new homes /etc/skel (libuser.conf's skeleton), for add-user --home: "
                     "not a folder; make it (mkdir /etc/skel), or name another in libuser.conf"},
        BrokenTarget{"HomesCannotBeMade", "touch /mnt/config",
                     "folder of the homes /mnt/config/home, made with its parents when missing: "
                     "/mnt/config/home: Not a directory; mount writable storage on /mnt/config, or "
                     "make /mnt/config/home on such storage"},
        BrokenTarget{"HistoryFolderMissing", "rm -r /mnt/net_fs",
                     "folder of the password history /mnt/net_fs/mnt/config/etc: No such file or "
                     "directory; the library does not make it: mkdir -p /mnt/net_fs/mnt/config/etc "
                     "on writable storage that keeps it across restarts"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the sandbox ------------------------------------------------------------------------------

// Runs on one folder at the same moment take turns: each mounts its own overlay on the same
// upper folder, so that without the folder's lock they failed and left halves of accounts.
TEST_F(Passwdctl, ParallelRunsOnOneSandboxTakeTurns) {
  ASSERT_EQ(ctl({"list"}).status, 0);  // the folder prepared, as a first run leaves it
  constexpr int kRuns = 8;
  std::string script = "for i in $(seq " + std::to_string(kRuns) + "); do (printf '%s\\n' " +
                       "'" + kBobHash + "' | " + std::string(kEmulator) + " " + kPasswdctl +
                       " --sandbox " + dir_ + " add-user --hash-stdin op$i >/dev/null 2>&1; " +
                       "echo \"op$i $?\") & done; wait";
  FILE* const runs = popen(script.c_str(), "r");
  ASSERT_NE(runs, nullptr);
  std::vector<std::string> results;
  char line[64];
  while (std::fgets(line, sizeof line, runs) != nullptr) results.emplace_back(line);
  ASSERT_EQ(pclose(runs), 0);
  std::sort(results.begin(), results.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= kRuns; ++i) expected.push_back("op" + std::to_string(i) + " 0\n");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(results, expected);
  for (int i = 1; i <= kRuns; ++i) {
    const std::string name = "op" + std::to_string(i);
    EXPECT_THAT(file("/etc/passwd"), HasSubstr("\n" + name + ":x:")) << name;
    EXPECT_THAT(file("/etc/shadow"), HasSubstr("\n" + name + ":" + kBobHash + ":")) << name;
  }
}

TEST_F(Passwdctl, SandboxSharesStateBetweenCallsAndLeavesMachineFilesAlone) {
  const char* const kMachineFiles[] = {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"};
  std::vector<std::string> before;
  // This process never enters the sandbox's mount namespace, so these reads give the machine's own
  // files.
  for (const char* path : kMachineFiles) before.push_back(read_file(path));

  seed_operator();
  // Each of these is a process of its own that finds what the one before left in the folder.
  Result r = ctl({"lock", "netop"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = ctl({"show", "netop"});
  EXPECT_THAT(r.out, HasSubstr("password:         locked, sha512-crypt\n"));
  r = ctl({"unlock", "netop"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = ctl({"verify", "--password-stdin", "netop"}, std::string(kFirstPassword) + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // The overlay stores changed files in its upper folder, so the new account is found there, below
  // the sandbox folder, while the machine's passwd stays as it was.
  EXPECT_THAT(read_file(dir_ + "/etc-upper/passwd"), HasSubstr("\nnetop:"));
  EXPECT_TRUE(exists("/mnt/config/home/netop"));

  for (size_t i = 0; i < std::size(kMachineFiles); ++i) {
    EXPECT_EQ(read_file(kMachineFiles[i]), before[i]) << kMachineFiles[i] << " changed";
  }
  EXPECT_EQ(getpwnam("netop"), nullptr);
  struct stat st;
  // These paths must not exist on the machine beforehand either, or the checks fail without any
  // fault of the sandbox.
  EXPECT_NE(stat("/etc/users_priv_lvl", &st), 0);
  EXPECT_NE(stat("/mnt/config/home/netop", &st), 0);
  EXPECT_NE(stat("/mnt/net_fs/mnt/config/etc/opasswd", &st), 0);
}

TEST_F(Passwdctl, SandboxFirstUsePreparesGroupsConfigurationAndHistoryFolder) {
  ASSERT_EQ(ctl({"list"}).status, 0);
  // The marker file tells a later call that the folder is already prepared.
  EXPECT_EQ(read_file(dir_ + "/.passwdctl-sandbox"), "ready\n");
  const std::string group = file("/etc/group");
  const std::string gshadow = file("/etc/gshadow");
  for (const char* name : {"nogroup", "admin"}) {
    EXPECT_NE(line_of(group, name), "") << name;
    EXPECT_NE(line_of(gshadow, name), "") << name;
  }
  EXPECT_THAT(file("/etc/libuser.conf"), HasSubstr("\n[shadow]\ndirectory = /etc\n"));
  EXPECT_TRUE(exists("/mnt/net_fs/mnt/config/etc"));
  // A second use prepares nothing again: the groups stay single.
  ASSERT_EQ(ctl({"list"}).status, 0);
  // Comparing the whole file catches a group added a second time.
  EXPECT_EQ(file("/etc/group"), group);
}

TEST_F(Passwdctl, SandboxRefusesSymlinkForeignOwnerOpenFolderAndForeignFolder) {
  const std::string link = dir_ + "/link";
  const std::string target = dir_ + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  Result r = run({"--sandbox", link, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: list: sandbox '" + link + "': is a symbolic link; give the folder itself\n");

  ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
  r = run({"--sandbox", target, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: list: sandbox '" + target + "': is not owned by root\n");

  ASSERT_EQ(chown(target.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(target.c_str(), 0777), 0);
  r = run({"--sandbox", target, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: list: sandbox '" + target + "': may be written by other users than root\n");

  const std::string foreign = dir_ + "/foreign";
  ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((foreign + "/mnt").c_str(), 0700), 0);
  r = run({"--sandbox", foreign, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: list: sandbox '" + foreign + "': holds mnt but is no sandbox of passwdctl\n");
}

TEST_F(Passwdctl, SandboxRefusesAFolderWhoseParentOthersMayWrite) {
  const std::string parent = dir_ + "/theirs";
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  const std::string sandbox = parent + "/sandbox";
  ASSERT_EQ(mkdir(sandbox.c_str(), 0700), 0);
  ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
  Result r = run({"--sandbox", sandbox, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "passwdctl: list: sandbox '" + sandbox + "': its parent '" + parent +
                       "' may be written by other users than root, who could swap the folder\n");
  // Root's, but open to all without the sticky bit: the same.
  ASSERT_EQ(chown(parent.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
  r = run({"--sandbox", sandbox, "list"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.err, HasSubstr("its parent '" + parent + "' may be written by other users"));
  // With the sticky bit others keep to their own names: fine, like /tmp.
  ASSERT_EQ(chmod(parent.c_str(), 01777), 0);
  r = run({"--sandbox", sandbox, "list"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Another user swaps the sandbox folder, in a loop, with a folder of its own laid out like a
// sandbox whose etc-upper holds a mark (renameat2 with RENAME_EXCHANGE). Whatever passwdctl
// checked is what it mounts, so the mark never shows in the sandbox's /etc. Rows: the swapper is
// the owner of the parent (refused for the parent), or root itself swapping in a folder that
// fails the checks (refused, or the checked folder is used: the race between check and mount).
struct SwapCase {
  const char* name;
  // The user that does the swapping, and below it the owner of the folder that holds both
  // candidates. Renaming needs write access to that folder, so the two belong together.
  uid_t swapper;
  uid_t parent_owner;
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class PasswdctlSwap : public Passwdctl, public ::testing::WithParamInterface<SwapCase> {};

// The swap has to fall between two steps of the tool, which a single run would hardly ever meet;
// many runs give it many chances.
constexpr int kSwapRuns = 500;

TEST_P(PasswdctlSwap, AttackersFolderIsNeverUsed) {
  const SwapCase& c = GetParam();
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const std::string parent = dir_ + "/parent";
  const std::string sandbox = parent + "/sandbox";
  const std::string theirs = parent + "/theirs";
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sandbox.c_str(), 0700), 0);
  // Prepares the good sandbox before the swapping starts, so that later runs find it ready.
  ASSERT_EQ(run({"--sandbox", sandbox, "list"}).status, 0);
  // Their folder: a prepared sandbox, writable by them, with their own /etc.
  for (const char* sub : {"", "/etc-upper", "/etc-work", "/mnt"}) {
    ASSERT_EQ(mkdir((theirs + sub).c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, so the full mode is set again here.
    ASSERT_EQ(chmod((theirs + sub).c_str(), 0777), 0);
    ASSERT_EQ(chown((theirs + sub).c_str(), c.swapper, c.swapper), 0);
  }
  std::ofstream(theirs + "/.passwdctl-sandbox") << "ready\n";
  std::ofstream(theirs + "/etc-upper/attackers-mark") << "theirs\n";
  // The parent changes hands last, after everything has been set up below it.
  ASSERT_EQ(chown(parent.c_str(), c.parent_owner, c.parent_owner), 0);

  test_support::Swapper swapper(c.swapper, c.swapper, sandbox, theirs);
  ASSERT_TRUE(swapper.started());
  int used = 0, clean = 0, refused = 0;
  for (int i = 0; i < kSwapRuns; ++i) {
    const Result r = run({"--sandbox", sandbox, "shell", "--", "sh", "-c",
                          "test -e /etc/attackers-mark && echo USED || echo clean"});
    // Sorts each run by which folder the command saw. Anything but the two expected answers counts
    // as a refusal and must carry the sandbox message, so an unrelated failure cannot hide among
    // the refusals.
    if (r.out == "USED\n") {
      ++used;
    } else if (r.status == 0 && r.out == "clean\n") {
      ++clean;
    } else {
      ++refused;
      EXPECT_THAT(r.err, StartsWith("passwdctl: shell: sandbox '" + sandbox + "': ")) << r.out;
    }
  }
  // A swapper that never became its user would have swapped nothing, and the zero below would
  // prove nothing.
  ASSERT_TRUE(swapper.stop()) << "the swapper could not become its user";
  // Only this count is fixed. How the other runs divide between the good folder and a refusal
  // depends on timing, so those numbers are just printed.
  EXPECT_EQ(used, 0);
  std::printf(
      "[ swapper ] %s: %d runs, their folder used %d, the checked sandbox used %d, "
      "refused %d\n",
      c.name, kSwapRuns, used, clean, refused);
}

INSTANTIATE_TEST_SUITE_P(Races, PasswdctlSwap,
                         ::testing::Values(SwapCase{"OwnerOfTheParent", 65534, 65534},
                                           SwapCase{"RootBetweenCheckAndMount", 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Passwdctl, SandboxNeedsRoot) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  const Result r = run({"--sandbox", dir_, "list"}, "", 65534);
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "nobody cannot run " << kPasswdctl;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "passwdctl: list: --sandbox needs root: it makes a private mount namespace and mounts an "
            "overlay on /etc\n");
}

TEST_F(Passwdctl, VerboseShowsEventsAndSystemLogLines) {
  // A disabled password ("*") cannot be locked; the library says so in an error event.
  seed_operator("*");
  Result r = ctl({"--verbose", "lock", "netop"});
  EXPECT_EQ(r.status, 12);  // PASSWD_E_DATABASE
  EXPECT_THAT(r.err, MatchesRegex("passwdctl-sandbox\\[[0-9]+\\]: %USER-E-ERR: <user_set_lock> user 'netop' "
                                  "could not be locked: [^\n]*\n"
                                  "passwdctl: lock: account 'netop' could not be locked: the account "
                                  "database refused the change \\(the lines above say more\\)\n"));
  r = ctl({"lock", "netop"});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(r.err,
            "passwdctl: lock: account 'netop' could not be locked: the account database refused the "
            "change; the system log says more (or run again with --verbose)\n");
}

TEST_F(Passwdctl, AddUserVerboseShowsCreationEventAndNeverThePassword) {
  Result r = ctl({"--verbose", "add-user", "--password-stdin", "netop"}, std::string(kFirstPassword) + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, MatchesRegex("passwdctl-sandbox\\[[0-9]+\\]: %USER-I-ADD: User netop has been created\n"));
  // Both streams are searched, as the password must appear neither in the result nor in an event
  // line.
  EXPECT_THAT(r.out + r.err, Not(HasSubstr(kFirstPassword)));
}

// ---- a password typed at a terminal -----------------------------------------------------------

// Counts `what` in `text`.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs passwdctl on a pseudo-terminal, answering each prompt in turn; returns all the terminal
// showed and the exit status. With `stop_at_first_prompt`, the first prompt gets SIGTSTP
// (Ctrl-Z) and, once the run has stopped, SIGCONT (fg); the answer goes once the prompt shows
// again, or after 5 s.
Result run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& answers,
                       bool stop_at_first_prompt = false) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    setenv("LC_ALL", "C", 1);
    exec_passwdctl(args);
  }
  Result result;
  size_t answered = 0;
  size_t prompts_seen = 0;
  for (;;) {
    pollfd fd = {master, POLLIN, 0};
    if (poll(&fd, 1, 10000) <= 0) break;
    char buffer[512];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the child has gone
    result.out.append(buffer, static_cast<size_t>(n));
    // Each prompt ends with ": "; answer it once it is complete.
    const size_t prompts = occurrences(result.out, ": ");
    if (stop_at_first_prompt && prompts == 1) {
      stop_at_first_prompt = false;
      (void)kill(pid, SIGTSTP);
      // The run's own process group has no parent in its session: the kernel may drop the stop
      // itself; the handler runs either way.
      for (int waited = 0; waited < 50 && occurrences(result.out, ": ") < 2; ++waited) {
        int status = 0;
        if (waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status)) {
          (void)kill(pid, SIGCONT);
        }
        pollfd again = {master, POLLIN, 0};
        if (poll(&again, 1, 100) <= 0) continue;
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) result.out.append(buffer, static_cast<size_t>(got));
      }
      write_all(master, answers[answered++] + "\n");
      prompts_seen = occurrences(result.out, ": ");
      continue;
    }
    while (prompts_seen < prompts && answered < answers.size()) {
      write_all(master, answers[answered++] + "\n");
      ++prompts_seen;
    }
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TEST_F(Passwdctl, HashReadsTypedPasswordWithoutEcho) {
  const Result r = run_on_terminal({"hash", "sha512"}, {"typed-secret"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("Password: "));
  EXPECT_THAT(r.out, HasSubstr("$6$"));
  // With echo on, the terminal itself would send the typed text back, and it would show up in this
  // output.
  EXPECT_THAT(r.out, Not(HasSubstr("typed-secret")));
}

// Ctrl-Z at the prompt and fg: echo is off again and the prompt shows anew before the password
// is typed.
TEST_F(Passwdctl, TypedPasswordStaysUnechoedAfterAStopAndContinue) {
  const Result r = run_on_terminal({"hash", "sha512"}, {"typed-secret"}, true);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, StartsWith("Password: "));
  EXPECT_EQ(occurrences(r.out, "Password: "), 2u) << r.out;
  EXPECT_THAT(r.out, HasSubstr("$6$"));
  EXPECT_THAT(r.out, Not(HasSubstr("typed-secret")));
}

TEST_F(Passwdctl, AddUserAsksTwiceAndRefusesDifferingPasswords) {
  Result r = run_on_terminal({"--sandbox", dir_, "add-user", "netop"}, {"typed-one", "typed-two"});
  EXPECT_EQ(r.status, 2);
  EXPECT_THAT(r.out, HasSubstr("New password for netop: "));
  EXPECT_THAT(r.out, HasSubstr("Retype new password for netop: "));
  EXPECT_THAT(r.out, HasSubstr("passwdctl: add-user: the two passwords differ"));
  EXPECT_THAT(r.out, Not(HasSubstr("typed-")));
  // Runs in the same sandbox with the same name, so it can succeed only if the refused attempt
  // left no account behind.
  r = run_on_terminal({"--sandbox", dir_, "add-user", "netop"}, {"typed-one", "typed-one"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(crypt_matches("typed-one", shadow_hash("netop")));
}

}  // namespace
