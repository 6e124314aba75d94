// SPDX-License-Identifier: LGPL-2.1-or-later
#include "sandbox.hpp"

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "sandbox/account_fields.hpp"
#include "sandbox/files.hpp"
#include "sandbox/lines.hpp"
#include "sandbox/mounts.hpp"

namespace sandbox {
namespace {

namespace base = support::sandbox;

// A tmpfs of the namespace, mounted on a fresh folder below /tmp; it holds the overlay's upper
// and work folders. The rest of /tmp stays the machine's, so a build tree there stays visible.
std::string g_scratch;

// Changes only when enter() fails, so the text says something useful only after a false return.
std::string g_reason = "not started";
// Set as the last step of enter(), once the mounts are up; inside_private_namespace() relies on
// it.
bool g_inside = false;

bool fail(const std::string& why) {
  g_reason = why + ": " + std::strerror(errno);
  return false;
}

// The exception carries errno's text. enter() catches it and keeps it as the reason; reset() lets
// it reach its caller.
void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

void mount_fresh() {
  // The previous overlay keeps its upper and work folders below this root, and overlayfs does not
  // allow changing them under a live mount, so it is unmounted before the tree is removed.
  base::unmount_etc_and_mnt();
  const std::string root = g_scratch + "/overlay";
  // A leftover folder would make mkdir fail with EEXIST.
  remove_tree(root);
  must(mkdir(root.c_str(), 0700) == 0, "mkdir " + root);
  must(base::make_overlay_folders(root), "mkdir overlay dirs");
  must(base::mount_etc_overlay_in(root), "mount overlay on /etc");
  must(base::mount_tmpfs("/mnt"), "mount tmpfs on /mnt");
}

}  // namespace

const char* const kAliceHash =
    "$6$saltsaltsaltsalt$JZdv..J68OV8D98.xEvmNveso6WWmqQoAdx6cuVCP5W2.FWkZ2gWB0FfKZNvKdasQcBY4rFlQK"
    "GBIx8K9Qd9g/";
const char* const kBobHash = "$1$saltsalt$/OFXzegi.UlWhhCo/8NqE1";

// The rest of the run goes on in a child that is process 1 of a process-id namespace of its
// own, with a /proc of that namespace: a deletion that looks for processes of the account's
// uid sees the test's own processes only, not those that other tests, run at the same time,
// start under the same uids in their own sandboxes. This process waits for the child and ends
// as it ended. Where the namespace cannot be had the run stays in this process.
namespace {

void enter_process_namespace() {
  if (unshare(CLONE_NEWPID) != 0) return;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    // The child ends with this process, whatever ends it (a time limit's SIGKILL).
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      std::fprintf(stderr, "note: cannot mount /proc of the process namespace: %s\n",
                   std::strerror(errno));
    }
    return;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    std::signal(WTERMSIG(status), SIG_DFL);
    std::raise(WTERMSIG(status));
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

bool enter() {
  const base::EnterStep entered = base::enter_mount_namespace();
  if (entered == base::EnterStep::NotRoot) return fail("the tests that change accounts need root");
  if (entered != base::EnterStep::Done) return fail(base::step_text(entered));
  enter_process_namespace();
  const base::ScratchStep made = base::make_scratch("/tmp/passwd-sandbox.XXXXXX", g_scratch);
  if (made != base::ScratchStep::Done) return fail(base::step_text(made));
  // The mounts vanish with the namespace; the folder below /tmp is the machine's, so remove it.
  std::atexit([] {
    base::unmount_etc_and_mnt();
    base::remove_scratch(g_scratch);
  });
  try {
    mount_fresh();
  } catch (const std::exception& e) {
    g_reason = e.what();
    return false;
  }
  g_inside = true;
  return true;
}

const std::string& unavailable_reason() { return g_reason; }

bool required() {
  // Only the exact text "1" counts; unset, empty, "0" and "true" all give false.
  const char* value = std::getenv("PASSWD_REQUIRE_SANDBOX");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

bool inside_private_namespace() {
  // The flag records the past, so the mounts are looked at again: once either is gone, writes are
  // refused.
  return g_inside && base::etc_is_private() && base::is_tmpfs("/mnt");
}

void write_file(const std::string& path, std::string_view content, mode_t mode) {
  // Writing anywhere below /etc or /mnt outside the namespace would change the machine.
  if (!inside_private_namespace()) {
    throw std::runtime_error("refusing to write outside the sandbox");
  }
  base::write_or_throw(path, content, mode);
}

std::string read_file(const std::string& path) {
  std::string text;
  if (base::read_whole(path, text) == base::ReadStep::Open) {
    throw std::runtime_error("cannot read " + path);
  }
  return text;
}

bool exists(const std::string& path) { return base::exists(path); }

// A namespace check here would make enter() fail, since mount_fresh() calls this before g_inside
// is set.
void remove_tree(const std::string& path) { base::remove_tree(path); }

void reset() {
  // Checked before mount_fresh(), which would otherwise unmount and cover the machine's own /etc
  // and /mnt.
  if (!inside_private_namespace()) throw std::runtime_error("not inside the private namespace");
  mount_fresh();
  write_file("/etc/passwd",
             "root:x:0:0:root:/root:/bin/bash\n"
             "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
             "alice:x:1001:1001::/home/alice:/bin/sh\n"
             "bob:x:1002:1002::/home/bob:/bin/sh\n");
  // The * of root and nobody matches no password, so only alice and bob can authenticate with one.
  write_file("/etc/shadow",
             std::string("root:*:19000:0:99999:7:::\n"
                         "nobody:*:19000:0:99999:7:::\n"
                         "alice:") + kAliceHash + ":19000:0:99999:7:::\n"
                         "bob:" + kBobHash + ":19000:0:99999:7:::\n",
             0640);
  write_file("/etc/group",
             "root:x:0:\n"
             "staff:x:50:alice\n"
             "nogroup:x:65534:\n"
             "admin:x:1000:\n"
             "alice:x:1001:\n"
             "bob:x:1002:\n");
  // Names the same groups and the same staff member as /etc/group above; grpck compares the two,
  // so change them together.
  write_file("/etc/gshadow",
             "root:*::\n"
             "staff:!::alice\n"
             "nogroup:*::\n"
             "admin:!::\n"
             "alice:!::\n"
             "bob:!::\n",
             0640);
  // libuser.conf, the skeleton, the history folder; no backup, lock or privilege-level file.
  base::write_base();
}

std::string line_of(const std::string& path, const std::string& name) {
  return base::line_of(read_file(path), name);
}

// Fields count from 0, the name. For bob, index 1 gives kBobHash and index 2 gives 19000.
std::string shadow_field(const std::string& user, int index) {
  return account_field(line_of("/etc/shadow", user), index);
}

// Rebuilds the whole file. Each line naming `user` is replaced, so two such lines become two
// copies of `line`; with none, it is appended. `line` comes without its newline.
void set_shadow_line(const std::string& user, const std::string& line) {
  std::string out;
  bool replaced = false;
  for (const auto& old : base::split_lines(read_file("/etc/shadow"))) {
    if (base::names(old, user)) {
      out += line + "\n";
      replaced = true;
    } else {
      out += old + "\n";
    }
  }
  if (!replaced) out += line + "\n";
  write_file("/etc/shadow", out, 0640);
}

std::string consistency_problems() {
  std::string report;
  for (const char* command : {"pwck -r -q /etc/passwd /etc/shadow 2>&1",
                              "grpck -r /etc/group /etc/gshadow 2>&1"}) {
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return std::string("cannot run ") + command;
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // This is the raw wait status, not the exit code: a command that exits with 2 is reported as
    // 512.
    const int status = pclose(pipe);
    if (status != 0 || !output.empty()) {
      report += std::string(command) + " (status " + std::to_string(status) + "):\n" + output;
    }
  }
  return report;
}

}  // namespace sandbox
