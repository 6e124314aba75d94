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
#include <memory>
#include <string>
#include <vector>

#include "command_helpers.hpp"
#include "commands.hpp"
#include "io/fd_util.hpp"
#include "json.hpp"
#include "libpasswd.h"

namespace passwdctl {

namespace {

constexpr char kShadowFile[] = "/etc/shadow";

using libpasswd::UniqueFile;

// The shadow file open for reading, or the end of the command. A caller who may not read it
// (anyone but root) would otherwise get another answer: the C library's lookup goes on to the
// next source of the name service, which may make an entry up ("!*", last change -1).
UniqueFile open_shadow() {
  UniqueFile file(std::fopen(kShadowFile, "re"));
  if (file == nullptr) {
    const int e = errno;
    fail(PASSWD_E_STORAGE, std::string("cannot read ") + kShadowFile + ": " + std::strerror(e) +
                               (e == EACCES ? " (run as root)" : ""));
  }
  return file;
}

}  // namespace

// ---- list -----------------------------------------------------------------------------------

const char kListHelp[] =
    "usage: passwdctl list [--show-hashes] [--json]\n"
    "\n"
    "Lists the accounts of /etc/shadow with the kind of password each has (the hashes\n"
    "themselves stay hidden unless --show-hashes).\n"
    "\n"
    "  --show-hashes      print the stored password fields as they are\n"
    "  --json             print one JSON object: {\"accounts\": [{\"name\", \"password\"\n"
    "                     and, with --show-hashes, \"field\"}, ...]}, or the reason of a failure\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

// The characters of a text that shown() made, which is valid UTF-8: its bytes less the
// continuation bytes.
size_t characters(const std::string& text) {
  size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

// What a stored password field is, without showing it.
std::string describe_password(const char* field) {
  std::string prefix;
  while (*field == '!') {
    prefix = "locked, ";
    ++field;
  }
  if (*field == '\0') return prefix.empty() ? "empty (no password needed)" : "locked, no password set";
  return prefix + hash_kind(field);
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
  Options opts(inv, ":", {{"show-hashes", no_argument, nullptr, kOptShowHashes}, kJson},
               kListHelp);
  bool show = false;
  for (int c; (c = opts.next()) != -1;) {
    show = show || c == kOptShowHashes;
    inv.json = inv.json || c == kOptJson;
  }
  opts.operands({});
  begin(inv);
  open_shadow();
  // Grown until the shadow file has fewer entries than there are records.
  Records records(64);
  int count = 0;
  for (;;) {
    count = static_cast<int>(records.size());
    const int result = passwd_get_users(records.data(), &count);
    if (result == -2) library_failed(inv, "the shadow file could not be locked or read");
    if (result != 0) library_failed(inv, "the accounts could not be listed");
    if (static_cast<size_t>(count) < records.size() || records.size() >= (1u << 18)) break;
    records.grow();
  }
  if (inv.json) {
    std::vector<JsonObject> accounts;
    for (int i = 0; i < count; ++i) {
      JsonObject account;
      account.text("name", records[i].name).text("password", describe_password(records[i].hash));
      if (show) account.text("field", records[i].hash);
      accounts.push_back(std::move(account));
    }
    print_json(JsonObject().objects("accounts", accounts));
    return kExitOk;
  }
  // The names as the lines show them, padded to the widest in characters.
  std::vector<std::string> names;
  size_t width = 4;
  for (int i = 0; i < count; ++i) {
    names.push_back(shown(records[i].name));
    width = std::max(width, characters(names.back()));
  }
  std::printf("%-*s  %s\n", static_cast<int>(width), "NAME", show ? "PASSWORD FIELD" : "PASSWORD");
  for (int i = 0; i < count; ++i) {
    const std::string password = show ? shown(records[i].hash) : describe_password(records[i].hash);
    std::printf("%s%*s  %s\n", names[static_cast<size_t>(i)].c_str(),
                static_cast<int>(width - characters(names[static_cast<size_t>(i)])), "",
                password.c_str());
  }
  return kExitOk;
}

// ---- show -----------------------------------------------------------------------------------

const char kShowHelp[] =
    "usage: passwdctl show [--json] USER\n"
    "\n"
    "Shows the account USER: its record, its groups, the kind of its password, its password\n"
    "aging and its privilege level.\n"
    "\n"
    "  --json             print one JSON object: name, uid, gid, primary_group, gecos, home,\n"
    "                     shell, groups, shadow (password, last_change, lifetime; null without\n"
    "                     an entry) and privilege_levels; or the reason of a failure\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

// Falls back to the number when the group has no entry. The name is copied into a string because
// getgrgid returns static storage that a later call may overwrite.
std::string group_name(gid_t gid) {
  errno = 0;
  const struct group* g = getgrgid(gid);
  return g != nullptr ? g->gr_name : std::to_string(gid);
}

// Turns a day count since 1970-01-01 into text with its date: 19723 gives "19723 (2024-01-01)". A
// negative value, such as the -1 that stands for an empty shadow field, is printed as the bare
// number.
std::string day_text(long day) {
  if (day < 0) return std::to_string(day);
  const time_t seconds = static_cast<time_t>(day) * kSecondsPerDay;
  struct tm tm;
  char text[32];
  // UTC keeps the date from shifting with the local time zone. If the conversion or the formatting
  // fails, the number alone is returned.
  if (gmtime_r(&seconds, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d", &tm) == 0) {
    return std::to_string(day);
  }
  return std::to_string(day) + " (" + text + ")";
}

// What show tells of the shadow entry of an account.
struct ShadowEntry {
  bool found = false;
  std::string password;  // the kind of the stored field (describe_password)
  long last_change = -1;
  long lifetime = -1;
};

// The entry of `user` in the shadow file itself, read line by line.
ShadowEntry shadow_entry(const std::string& user) {
  const UniqueFile file = open_shadow();
  ShadowEntry entry;
  std::vector<char> buffer(4096);
  struct spwd sp;
  struct spwd* found = nullptr;
  int result;
  // A line longer than the buffer gives ERANGE and is read again into a larger one.
  while ((result = fgetspent_r(file.get(), &sp, buffer.data(), buffer.size(), &found)) == 0 ||
         result == ERANGE) {
    if (result == ERANGE) {
      buffer.assign(buffer.size() * 2, '\0');
      continue;
    }
    if (user == sp.sp_namp) {
      entry = {true, describe_password(sp.sp_pwdp), sp.sp_lstchg, sp.sp_max};
      break;
    }
  }
  explicit_bzero(buffer.data(), buffer.size());
  if (std::ferror(file.get()) != 0) fail(PASSWD_E_STORAGE, std::string("cannot read ") + kShadowFile);
  return entry;
}

// The privilege levels as show prints them, or "none".
std::string privilege_text(const std::vector<std::string>& levels) {
  std::string text;
  for (const auto& level : levels) {
    if (!text.empty()) text += ", ";
    text += shown(level);
  }
  return text.empty() ? "none" : text;
}

// The names of the groups of `pw` other than its primary group.
std::vector<std::string> supplementary_groups(const struct passwd* pw) {
  std::vector<gid_t> gids(64);
  int count = static_cast<int>(gids.size());
  if (getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count) < 0) {
    gids.resize(static_cast<size_t>(count));
    (void)getgrouplist(pw->pw_name, pw->pw_gid, gids.data(), &count);
  }
  std::vector<std::string> groups;
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    if (gids[i] != pw->pw_gid) groups.push_back(group_name(gids[i]));
  }
  return groups;
}

void print_json_account(const struct passwd* pw, const ShadowEntry& shadow,
                        const std::vector<std::string>& levels) {
  JsonObject account;
  account.text("name", pw->pw_name)
      .number("uid", static_cast<long long>(pw->pw_uid))
      .number("gid", static_cast<long long>(pw->pw_gid))
      .text("primary_group", group_name(pw->pw_gid))
      .text("gecos", pw->pw_gecos)
      .text("home", pw->pw_dir)
      .text("shell", pw->pw_shell)
      .texts("groups", supplementary_groups(pw));
  if (shadow.found) {
    account.object("shadow", JsonObject()
                                 .text("password", shadow.password)
                                 .number("last_change", shadow.last_change)
                                 .number("lifetime", shadow.lifetime));
  } else {
    account.null("shadow");
  }
  account.texts("privilege_levels", levels);
  print_json(account);
}

}  // namespace

int show(Invocation& inv) {
  Options opts(inv, ":", {kJson}, kShowHelp);
  for (int c; (c = opts.next()) != -1;) inv.json = inv.json || c == kOptJson;
  const std::string user = opts.operands({"USER"})[0];
  begin(inv);
  // First, so that nothing is shown when the shadow file cannot be read.
  const ShadowEntry shadow = shadow_entry(user);
  struct passwd* pw = passwd_user_lookup(user.c_str());
  if (pw == nullptr) {
    const int reason = passwd_last_error();
    if (reason == PASSWD_E_NO_USER) fail(reason, "no account named " + quoted(user));
    fail(reason, "the account " + quoted(user) + " could not be read: " + passwd_strerror(reason));
  }
  // Before anything is shown, too.
  std::string problem;
  const auto levels = privilege_levels(user, problem);
  if (!levels) {
    passwd_user_free(pw);
    fail(PASSWD_E_PRIV_FILE, problem);
  }
  if (inv.json) {
    print_json_account(pw, shadow, *levels);
    passwd_user_free(pw);
    return kExitOk;
  }
  std::printf("name:             %s\n", shown(pw->pw_name).c_str());
  std::printf("uid:              %ju\n", static_cast<uintmax_t>(pw->pw_uid));
  std::printf("primary group:    %s (%ju)\n", shown(group_name(pw->pw_gid)).c_str(),
              static_cast<uintmax_t>(pw->pw_gid));
  std::printf("gecos:            %s\n", shown(pw->pw_gecos).c_str());
  std::printf("home:             %s\n", shown(pw->pw_dir).c_str());
  std::printf("shell:            %s\n", shown(pw->pw_shell).c_str());

  std::string groups;
  for (const std::string& group : supplementary_groups(pw)) {
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) of a copy it makes itself for
    // a string made with + and appended at once.
    if (!groups.empty()) groups += ' ';
    groups += shown(group);
  }
  std::printf("groups:           %s\n", groups.empty() ? "(none)" : groups.c_str());
  passwd_user_free(pw);

  if (!shadow.found) {
    std::printf("password:         (no shadow entry)\n");
  } else {
    std::printf("password:         %s\n", shadow.password.c_str());
    std::printf("last change:      %s\n", day_text(shadow.last_change).c_str());
    std::printf("lifetime (days):  %ld\n", shadow.lifetime);
  }
  std::printf("privilege level:  %s\n", privilege_text(*levels).c_str());
  return kExitOk;
}

}  // namespace passwdctl
