// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommands that read the accounts without changing them.
#include <grp.h>
#include <pwd.h>
#include <shadow.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "command_helpers.hpp"
#include "commands.hpp"
#include "libpasswd.h"

namespace passwdctl {

// ---- list -----------------------------------------------------------------------------------

const char kListHelp[] =
    "usage: passwdctl list [--show-hashes]\n"
    "\n"
    "Lists the accounts of /etc/shadow with the kind of password each has (the hashes\n"
    "themselves stay hidden unless --show-hashes).\n"
    "\n"
    "  --show-hashes      print the stored password fields as they are\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

// What a stored password field is, without showing it.
std::string describe_password(const char* field) {
  std::string prefix;
  while (*field == '!') {
    prefix = "locked, ";
    ++field;
  }
  if (*field == '\0') return prefix.empty() ? "empty (no password needed)" : "locked, no password set";
  std::string kind;
  if (std::strncmp(field, "$1$", 3) == 0) kind = "md5-crypt";
  else if (std::strncmp(field, "$5$", 3) == 0) kind = "sha256-crypt";
  else if (std::strncmp(field, "$6$", 3) == 0) kind = "sha512-crypt";
  else if (std::strncmp(field, "$y$", 3) == 0) kind = "yescrypt";
  else if (std::strncmp(field, "$2", 2) == 0) kind = "bcrypt";
  else if (field[0] == '$') kind = "crypt hash";
  else if (field[0] == '*') kind = "disabled";
  else kind = "other";
  return prefix + kind;
}

// The records of a listing. They hold the stored hashes: wiped before their memory is given
// back, when they are freed (on every way out) and when they grow.
class Records {
 public:
  explicit Records(size_t n) : records_(n) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  ~Records() { wipe(); }

  passwd_shadow_record* data() { return records_.data(); }
  size_t size() const { return records_.size(); }
  passwd_shadow_record& operator[](int i) { return records_[static_cast<size_t>(i)]; }
  // Twice as many, all empty.
  void grow() {
    std::vector<passwd_shadow_record> bigger(records_.size() * 2);
    wipe();
    records_.swap(bigger);
  }

 private:
  void wipe() {
    for (auto& record : records_) explicit_bzero(record.hash, sizeof record.hash);
  }
  std::vector<passwd_shadow_record> records_;
};

}  // namespace

int list(Invocation& inv) {
  Options opts(inv, ":", {{"show-hashes", no_argument, nullptr, kOptShowHashes}}, kListHelp);
  bool show = false;
  for (int c; (c = opts.next()) != -1;) show = show || c == kOptShowHashes;
  opts.operands({});
  begin(inv);
  // Grown until the shadow file has fewer entries than there are records.
  Records records(64);
  int count = 0;
  for (;;) {
    count = static_cast<int>(records.size());
    const int result = passwd_get_users(records.data(), &count);
    if (result == -2) fail("the shadow file could not be locked or read");
    if (result != 0) fail("the accounts could not be listed");
    if (static_cast<size_t>(count) < records.size() || records.size() >= (1u << 18)) break;
    records.grow();
  }
  size_t width = 4;
  for (int i = 0; i < count; ++i) width = std::max(width, std::strlen(records[i].name));
  std::printf("%-*s  %s\n", static_cast<int>(width), "NAME", show ? "PASSWORD FIELD" : "PASSWORD");
  for (int i = 0; i < count; ++i) {
    const char* const password = show ? records[i].hash : nullptr;
    const std::string kind = show ? std::string() : describe_password(records[i].hash);
    std::printf("%-*s  %s\n", static_cast<int>(width), records[i].name,
                password != nullptr ? password : kind.c_str());
  }
  return kExitOk;
}

// ---- show -----------------------------------------------------------------------------------

const char kShowHelp[] =
    "usage: passwdctl show USER\n"
    "\n"
    "Shows the account USER: its record, its groups, the kind of its password, its password\n"
    "aging and its privilege level.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

std::string group_name(gid_t gid) {
  errno = 0;
  const struct group* g = getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

std::string day_text(long day) {
  if (day < 0) return std::to_string(day);
  const time_t seconds = static_cast<time_t>(day) * kSecondsPerDay;
  struct tm tm;
  char text[32];
  if (gmtime_r(&seconds, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0) {
    return std::to_string(day);
  }
  return std::to_string(day) + " (" + text + ")";
}

// The privilege levels of `user`, as the file has them, or "none".
std::string privilege_text(const std::string& user) {
  std::string text;
  for (const auto& level : privilege_levels(user)) text += (text.empty() ? "" : ", ") + level;
  return text.empty() ? "none" : text;
}

}  // namespace

int show(Invocation& inv) {
  const std::string user = user_operand(inv, kShowHelp);
  begin(inv);
  struct passwd* pw = passwd_user_lookup(user.c_str());
  if (pw == nullptr) fail("no account named " + quoted(user));
  std::printf("name:             %s\n", pw->pw_name);
  std::printf("uid:              %ju\n", static_cast<uintmax_t>(pw->pw_uid));
  std::printf("primary group:    %s (%ju)\n", group_name(pw->pw_gid).c_str(),
              static_cast<uintmax_t>(pw->pw_gid));
  std::printf("gecos:            %s\n", pw->pw_gecos);
  std::printf("home:             %s\n", pw->pw_dir);
  std::printf("shell:            %s\n", pw->pw_shell);

  std::vector<gid_t> gids(64);
  int count = static_cast<int>(gids.size());
  if (getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count) < 0) {
    gids.resize(static_cast<size_t>(count));
    (void)getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count);
  }
  std::string groups;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    if (gids[i] == pw->pw_gid) continue;
    groups += (groups.empty() ? "" : " ") + group_name(gids[i]);
  }
  std::printf("groups:           %s\n", groups.empty() ? "(none)" : groups.c_str());
  passwd_user_free(pw);

  errno = 0;
  const struct spwd* sp = getspnam(user.c_str());
  if (sp == nullptr) {
    std::printf("password:         (no shadow entry)\n");
  } else {
    std::printf("password:         %s\n", describe_password(sp->sp_pwdp).c_str());
    std::printf("last change:      %s\n", day_text(sp->sp_lstchg).c_str());
    std::printf("lifetime (days):  %ld\n", sp->sp_max);
  }
  std::printf("privilege level:  %s\n", privilege_text(user).c_str());
  return kExitOk;
}

}  // namespace passwdctl
