// SPDX-License-Identifier: LGPL-2.1-or-later
#include "account_state.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libuser/fs.h>

#include <algorithm>

#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "sandbox/account_fields.hpp"
#include "sandbox/libuser_conf.hpp"

namespace fuzz {
namespace {

constexpr char kOverlayUpper[] = "/mnt/.etc-overlay/upper";

// What /etc may hold changed after any call: the account files, libuser's backups of them, the
// shadow lock, the library's account lock, and the privilege-level file with its lock;
// libuser.conf, nsswitch.conf and the skeleton are the fixture's own.
const char* const kEtcChanges[] = {"passwd",
                                   "shadow",
                                   "group",
                                   "gshadow",
                                   "passwd-",
                                   "shadow-",
                                   "group-",
                                   "gshadow-",
                                   ".pwd.lock",
                                   "libpasswd.lock",
                                   "users_priv_lvl",
                                   "users_priv_lvl.lock",
                                   "libuser.conf",
                                   "nsswitch.conf",
                                   "skel"};

// The members of `line` other than `name`, and whether `name` is one. Membership is what
// counts: an empty member (which the C library skips) and a second mention of a member, both of
// which libuser drops when it writes the line, are left out, and so is a member with ':', which
// names no account (the C library reads a line of more fields as members with ':' in them,
// libuser writes it back as four fields); a member is read as the C library reads it, after the
// white space before it.
std::vector<std::string> members_but(const std::string& line, int field, const std::string& name,
                                     bool& listed) {
  std::vector<std::string> out;
  listed = false;
  // The C library takes the last field of a line as the rest of it, ':' and all.
  std::string list = line;
  if (!list.empty() && list.back() == '\n') list.pop_back();
  size_t at = 0;
  for (int i = 0; i < field && at != std::string::npos; ++i) {
    at = list.find(':', at);
    if (at != std::string::npos) ++at;
  }
  list = at == std::string::npos ? std::string() : list.substr(at);
  if (field == 2) list = list.substr(0, list.find(':'));  // gshadow's administrators
  for (std::string member : split_members(list)) {
    member.erase(0, std::min(member.size(), member.find_first_not_of(" \t\n\v\f\r")));
    if (member == name) {
      listed = true;
    } else if (!member.empty() && member.find(':') == std::string::npos &&
               std::find(out.begin(), out.end(), member) == out.end()) {
      out.push_back(std::move(member));
    }
  }
  return out;
}

// Whether `a` and `b` are decimal numbers of the same value.
bool same_number(const std::string& a, const std::string& b) {
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(a) || !digits(b)) return false;
  const std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
  const std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
  return x == y;
}

// The members other than `name` of the first line of `group` in /etc/group's `lines`, as the C
// library reads them, sorted; null when the file has no line of the group.
std::optional<std::vector<std::string>> group_members(const std::vector<std::string>& lines,
                                                      const std::string& group,
                                                      const std::string& name) {
  for (const std::string& line : lines) {
    if (account_field(line, 0) != group) continue;
    bool listed = false;
    std::vector<std::string> members = members_but(line, 3, name, listed);
    std::sort(members.begin(), members.end());
    return members;
  }
  return std::nullopt;
}

// `administrators`: whether field 2 is a list of names (gshadow) rather than the group id; for
// gshadow, `group_before` is /etc/group as it was.
void check_group_file(const std::vector<std::string>& before,
                      const std::vector<std::string>& after, const std::string& name,
                      const std::vector<std::string>& joinable, bool administrators,
                      const std::vector<std::string>& group_before) {
  // The members are the fourth field in both files.
  constexpr int kMembers = 3;
  require(before.size() == after.size(), "a group line was added or removed");
  for (size_t i = 0; i < before.size(); ++i) {
    const auto broken = [&](const char* what) {
      set_context(get_context() + "; the group line was " + before[i] + " and is " + after[i]);
      fail(what);
    };
    for (int f = 0; f < (administrators ? 2 : kMembers); ++f) {
      const std::string was = account_field(before[i], f);
      const std::string is = account_field(after[i], f);
      // libuser writes the id of a line it rewrites as a number: "00" becomes "0".
      const bool same_id = f == 2 && same_number(was, is);
      if (was != is && !same_id) broken("a group's name, id or password changed");
    }
    bool was_member = false;
    bool is_member = false;
    if (administrators) {
      // The name may leave the administrators (a deletion), never join them.
      const std::vector<std::string> was = members_but(before[i], 2, name, was_member);
      const std::vector<std::string> is = members_but(after[i], 2, name, is_member);
      if (was != is) broken("another administrator of a group changed");
      if (is_member && !was_member) broken("the name became an administrator of a group");
    }
    const std::vector<std::string> was = members_but(before[i], kMembers, name, was_member);
    const std::vector<std::string> is = members_but(after[i], kMembers, name, is_member);
    // Where gshadow's list differed from /etc/group's, an operation that writes the group first
    // gives it /etc/group's, which logins read (the library's alignment of the two lists).
    const auto aligned = [&] {
      if (!administrators) return false;
      const auto in_group = group_members(group_before, account_field(before[i], 0), name);
      std::vector<std::string> sorted_was = was;
      std::vector<std::string> sorted_is = is;
      std::sort(sorted_was.begin(), sorted_was.end());
      std::sort(sorted_is.begin(), sorted_is.end());
      return in_group && *in_group != sorted_was && *in_group == sorted_is;
    };
    if (was != is && !aligned()) broken("another member of a group changed");
    if (is_member && !was_member) {
      bool allowed = false;
      for (const std::string& group : joinable) allowed = allowed || account_field(after[i], 0) == group;
      if (!allowed) broken("the name joined a group it must not");
    }
  }
}

}  // namespace

std::vector<std::string> lines_of(const char* path) {
  const std::optional<std::string> bytes = read_file(path);
  return bytes ? split_lines(*bytes) : std::vector<std::string>{};
}

std::vector<std::string> without_line_feeds(std::vector<std::string> lines) {
  for (std::string& line : lines) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  return lines;
}

bool same_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return without_line_feeds(a) == without_line_feeds(b);
}

std::vector<std::string> others(const std::vector<std::string>& lines, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (account_field(line, 0) != name) out.push_back(line);
  }
  return out;
}

std::vector<std::string> split_members(const std::string& list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    out.push_back(list.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

AccountState read_account_state() {
  return {lines_of("/etc/passwd"),  lines_of("/etc/shadow"),           lines_of("/etc/group"),
          lines_of("/etc/gshadow"), lines_of(libpasswd::kHistoryPath), lines_of(kPrivFile)};
}

std::string first_difference(const std::vector<std::string>& was,
                             const std::vector<std::string>& is) {
  size_t i = 0;
  while (i < was.size() && i < is.size() && was[i] == is[i]) ++i;
  return "line " + std::to_string(i) + " was '" + (i < was.size() ? was[i] : "") + "' and is '" +
         (i < is.size() ? is[i] : "") + "'";
}

void check_other_lines(const AccountState& before, const AccountState& after,
                       const std::string& name) {
  const auto check = [&](const std::vector<std::string>& was, const std::vector<std::string>& is,
                         const char* what) {
    const std::vector<std::string> old_lines = without_line_feeds(others(was, name));
    const std::vector<std::string> new_lines = without_line_feeds(others(is, name));
    if (old_lines == new_lines) return;
    set_context(get_context() + "; " + first_difference(old_lines, new_lines));
    fail(what);
  };
  check(before.passwd, after.passwd, "another passwd line changed");
  check(before.shadow, after.shadow, "another shadow line changed");
  check(before.history, after.history, "another history line changed");
  check(before.priv, after.priv, "another privilege line changed");
}

void check_groups(const AccountState& before, const AccountState& after, const std::string& name,
                  const std::vector<std::string>& joinable) {
  check_group_file(before.group, after.group, name, joinable, false, before.group);
  check_group_file(before.gshadow, after.gshadow, name, joinable, true, before.group);
}

bool lists_member(const std::string& line, int field, const std::string& name) {
  for (const std::string& member : split_members(account_field(line, field))) {
    if (member == name) return true;
  }
  return false;
}

void check_etc_changes() {
  // The overlay's upper folder holds what changed.
  for (const std::string& changed : folder_entries(kOverlayUpper)) {
    bool allowed = false;
    for (const char* ok : kEtcChanges) allowed = allowed || changed == ok;
    require(allowed, "an unexpected file changed below /etc");
  }
}

void write_account_files(std::string_view passwd, std::string_view shadow, std::string_view group,
                         std::string_view gshadow) {
  require(inside_private_namespace(), "refusing to write outside the namespace");
  write_file("/etc/passwd", passwd, 0644);
  write_file("/etc/shadow", shadow, 0640);
  write_file("/etc/group", group, 0644);
  write_file("/etc/gshadow", gshadow, 0640);
  for (const char* stale : {"/etc/passwd-", "/etc/shadow-", "/etc/group-", "/etc/gshadow-",
                            "/etc/users_priv_lvl.tmp"}) {
    require(unlink(stale) == 0 || errno == ENOENT, "cannot remove a stale file");
  }
}

void prepare_libuser() {
  // New accounts from uid 61000 on, not 1000: a deletion refuses an account whose uid a running
  // process has, and the roll-back of a failed creation is a deletion, so a process of another
  // user of the machine with the uid given to a new account would change what an input does.
  std::string conf = kSandboxLibuserConf;
  const std::string from = "LU_UIDNUMBER = 1000\n";
  const size_t at = conf.find(from);
  require(at != std::string::npos, "the sandboxes' libuser.conf has no LU_UIDNUMBER line");
  conf.replace(at, from.size(), "LU_UIDNUMBER = 61000\n");
  write_file("/etc/libuser.conf", conf, 0644);
  // The C library reads the accounts from the files alone: another source (systemd's) would
  // answer for root or nobody when the files lack them.
  write_file("/etc/nsswitch.conf",
             "passwd: files\ngroup: files\nshadow: files\ngshadow: files\nhosts: files\n", 0644);
  remove_tree("/etc/skel");
  require(mkdir("/etc/skel", 0755) == 0, "cannot make the skeleton");
  write_file("/etc/skel/.profile", "# operator profile\n", 0644);
}

void reset_account_fixture(std::string_view passwd, std::string_view shadow,
                           std::string_view group, std::string_view gshadow) {
  write_account_files(passwd, shadow, group, gshadow);
  write_file(kPrivFile, "alice:3\nbob:5\n", 0644);
  empty_folder(libpasswd::kHistoryFolder);
  write_file(libpasswd::kHistoryPath, "alice:1:$1$a1$A1\nbob:2:$1$b1$B1,$1$b2$B2\n", 0600);
  remove_tree("/mnt/config");
  for (const char* dir : {"/mnt/config", kHomeBase, "/mnt/config/home/bob"}) {
    require(mkdir(dir, 0755) == 0, "cannot make the home folders");
  }
  write_file("/mnt/config/home/bob/.profile", "# bob\n", 0644);
  require(chown("/mnt/config/home/bob", 1002, 1002) == 0 &&
              chown("/mnt/config/home/bob/.profile", 1002, 1002) == 0,
          "cannot hand bob his home");
}

}  // namespace fuzz

// libuser's flush of the name-service cache spawns /usr/sbin/nscd, which a fuzzing machine does
// not run: each call only starts a program that is not there, a few milliseconds under the
// sanitizers and several times per input (and leaks its spawn actions, libuser 0.64). Defined in
// the executable, this one takes its place and does nothing; the files are the same either way.
extern "C" void lu_nscd_flush_cache(const char* /*table*/) {}
