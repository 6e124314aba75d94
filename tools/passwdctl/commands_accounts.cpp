// The subcommands of passwdctl, one exported operation of the library each.
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cli.hpp"
#include "libpasswd.h"

namespace passwdctl {

namespace {

// Defaults of the options.
constexpr int kDefaultHistoryDepth = 5;
constexpr char kPrivilegeFile[] = "/etc/users_priv_lvl";
// The buffer cipher's input is held in memory, whole.
constexpr size_t kCipherLimit = 64u << 20;
constexpr long kSecondsPerDay = 86400;

// Long options without a short form.
enum : int {
  kOptShell = 0x200,
  kOptHome,
  kOptPriv,
  kOptHistory,
  kOptGroup,
  kOptPasswordStdin,
  kOptHashStdin,
  kOptNoHistoryCheck,
  kOptLastChange,
  kOptLifetime,
  kOptDepth,
  kOptSetting,
  kOptShowHashes,
  kOptRemove,
};

constexpr option kPasswordStdin = {"password-stdin", no_argument, nullptr, kOptPasswordStdin};
constexpr option kHashStdin = {"hash-stdin", no_argument, nullptr, kOptHashStdin};

// The reason of a failed library call is in the logs only.
[[noreturn]] void library_failed(const Invocation& inv, const std::string& what) {
  fail(what + (inv.verbose ? " (the lines above say why)"
                           : "; the system log says why (or run again with --verbose)"));
}

void require_account(const std::string& user) {
  errno = 0;
  if (getpwnam(user.c_str()) == nullptr) fail("no account named " + quoted(user));
}

void require_group(const std::string& group) {
  errno = 0;
  if (getgrnam(group.c_str()) == nullptr) fail("no group named " + quoted(group));
}

// Where a subcommand's password comes from, as its options said.
struct SecretOptions {
  bool password_stdin = false;
  bool hash_stdin = false;

  bool take(int option) {
    if (option == kOptPasswordStdin) password_stdin = true;
    else if (option == kOptHashStdin) hash_stdin = true;
    else return false;
    if (password_stdin && hash_stdin) bad_input("--password-stdin and --hash-stdin exclude each other");
    return true;
  }
  SecretSource source() const { return password_stdin ? SecretSource::Stdin : SecretSource::Terminal; }
};

// A SHA-512-crypt hash of `password` with a fresh salt, into `out`.
void hash_sha512(const Secret& password, char* out, int size) {
  if (passwd_encrypt_password_sha512(password.c_str(), nullptr, out, size) != 0 ||
      std::memchr(out, '\0', static_cast<size_t>(size)) == nullptr || out[0] != '$') {
    fail("the password could not be hashed");
  }
}

// A password hash, either given ready on standard input or made from a password.
class Hash {
 public:
  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() { explicit_bzero(text_, sizeof text_); }
  void from_password(const Secret& password) { hash_sha512(password, text_, sizeof text_); }
  void from_stdin() {
    Secret given;
    read_hash(given);
    if (given.size() >= sizeof text_) bad_input("the hash is too long");
    std::memcpy(text_, given.c_str(), given.size() + 1);
  }
  const char* c_str() const { return text_; }

 private:
  char text_[512] = {};
};

// ---- add-user -------------------------------------------------------------------------------

constexpr char kAddUserHelp[] =
    "usage: passwdctl add-user [options] USER\n"
    "\n"
    "Creates the operator account USER: primary group \"nogroup\", an empty GECOS field, the\n"
    "login shell, the password, membership in \"admin\" and in each --group, a first entry in\n"
    "the password history and, for a --priv above 0, a privilege level. A creation that fails\n"
    "is rolled back. When USER exists already it is updated instead: its shell becomes --shell\n"
    "(or /usr/bin/clish without it), with --home its home becomes /mnt/config/home/USER (made\n"
    "from the skeleton unless it is there), and it gets the password, the groups, a history\n"
    "entry and, for a --priv above 0, one more privilege line. A failed update leaves the\n"
    "account in place.\n"
    "\n"
    "  --shell PATH       login shell (default /usr/bin/clish)\n"
    "  --home             make the home directory /mnt/config/home/USER from the skeleton\n"
    "  --priv N           privilege level, 0 to 2147483647; 0 (the default) records none\n"
    "  --history N        history depth: the most passwords remembered (default 5; 0: none)\n"
    "  --group GROUP      join GROUP as well; may be given several times\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --hash-stdin       read a ready crypt hash (\"$6$...\") from standard input instead\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal, twice,\n"
    "without echo; it is hashed with SHA-512-crypt and a fresh salt.\n";

int add_user(Invocation& inv) {
  Options opts(inv, ":",
               {{"shell", required_argument, nullptr, kOptShell},
                {"home", no_argument, nullptr, kOptHome},
                {"priv", required_argument, nullptr, kOptPriv},
                {"history", required_argument, nullptr, kOptHistory},
                {"group", required_argument, nullptr, kOptGroup},
                kPasswordStdin, kHashStdin},
               kAddUserHelp);
  std::string shell;
  bool home = false;
  int priv = 0;
  int history = kDefaultHistoryDepth;
  std::vector<std::string> groups;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    switch (c) {
      case kOptShell: shell = opts.argument(); check_shell(shell); break;
      case kOptHome: home = true; break;
      case kOptPriv: priv = parse_int(opts.argument(), "--priv", 0, INT_MAX); break;
      case kOptHistory: history = parse_int(opts.argument(), "--history", 0, INT_MAX); break;
      case kOptGroup: groups.emplace_back(opts.argument()); check_name(groups.back(), "group name"); break;
    }
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");

  begin(inv);
  require_group("nogroup");
  require_group("admin");
  for (const auto& group : groups) require_group(group);
  errno = 0;
  const bool existed = getpwnam(user.c_str()) != nullptr;

  Hash hash;
  if (secret.hash_stdin) {
    hash.from_stdin();
  } else {
    Secret password;
    read_password(password, secret.source(), "New password for " + user, true);
    hash.from_password(password);
  }

  int result;
  if (groups.empty()) {
    result = passwd_add_user(user.c_str(), hash.c_str(), shell.c_str(), history, home ? 1 : 0, priv);
  } else {
    std::vector<const char*> names;
    for (const auto& group : groups) names.push_back(group.c_str());
    result = passwd_add_user_with_groups(user.c_str(), hash.c_str(), shell.c_str(), history,
                                         home ? 1 : 0, priv, names.data(),
                                         static_cast<unsigned int>(names.size()));
  }
  if (result != 0) library_failed(inv, "account " + quoted(user) + " could not be created");
  std::printf("%s account %s\n", existed ? "updated" : "created", user.c_str());
  return kExitOk;
}

// ---- delete-user ----------------------------------------------------------------------------

constexpr char kDeleteUserHelp[] =
    "usage: passwdctl delete-user USER\n"
    "\n"
    "Deletes the account USER with its privilege level, its group memberships and its home\n"
    "directory. Its password history is kept.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int delete_user(Invocation& inv) {
  Options opts(inv, ":", {}, kDeleteUserHelp);
  while (opts.next() != -1) {
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  begin(inv);
  require_account(user);
  if (passwd_delete_user(user.c_str()) != 0) {
    library_failed(inv, "account " + quoted(user) + " could not be deleted");
  }
  std::printf("deleted account %s\n", user.c_str());
  return kExitOk;
}

// ---- set-password ---------------------------------------------------------------------------

constexpr char kSetPasswordHelp[] =
    "usage: passwdctl set-password [options] USER\n"
    "\n"
    "Gives USER a new password and records it in the password history. A password that the\n"
    "history holds already is refused.\n"
    "\n"
    "  --history N         history depth: the most passwords remembered (default 5; 0: none)\n"
    "  --no-history-check  set the password even when the history holds it\n"
    "  --password-stdin    read the password from the first line of standard input\n"
    "  --hash-stdin        read a ready crypt hash from standard input instead\n"
    "  -v, --verbose       show the library's event messages and system-log lines\n"
    "  -h, --help          show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal, twice,\n"
    "without echo; it is hashed with SHA-512-crypt and a fresh salt. A ready hash is checked\n"
    "against the history as it is.\n";

int set_password(Invocation& inv) {
  Options opts(inv, ":",
               {{"history", required_argument, nullptr, kOptHistory},
                {"no-history-check", no_argument, nullptr, kOptNoHistoryCheck},
                kPasswordStdin, kHashStdin},
               kSetPasswordHelp);
  int history = kDefaultHistoryDepth;
  bool check = true;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptHistory) history = parse_int(opts.argument(), "--history", 0, INT_MAX);
    if (c == kOptNoHistoryCheck) check = false;
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  begin(inv);
  require_account(user);

  Hash hash;
  if (secret.hash_stdin) {
    hash.from_stdin();
    if (check && passwd_check_old_pass(user.c_str(), hash.c_str(), 1) == -1) {
      fail("the history of " + quoted(user) + " holds this hash already; choose another password");
    }
  } else {
    Secret password;
    read_password(password, secret.source(), "New password for " + user, true);
    if (check && passwd_check_old_pass(user.c_str(), password.c_str(), 0) == -1) {
      fail("the password was used before by " + quoted(user) + "; choose another");
    }
    hash.from_password(password);
  }
  if (passwd_set_user_password(user.c_str(), hash.c_str(), history) != 0) {
    library_failed(inv, "the password of " + quoted(user) + " could not be set");
  }
  std::printf("password of %s changed\n", user.c_str());
  return kExitOk;
}

// ---- lock, unlock ---------------------------------------------------------------------------

constexpr char kLockHelp[] =
    "usage: passwdctl lock USER\n"
    "\n"
    "Locks the account USER: its password stays stored but no longer lets anyone in. The lock\n"
    "puts \"!!\" in front of the stored hash. shadow-utils' passwd -u removes only one '!' per\n"
    "call: after this lock it says \"password changed\" and the account stays locked\n"
    "(passwd -S shows L). Unlock it with passwdctl unlock.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

constexpr char kUnlockHelp[] =
    "usage: passwdctl unlock USER\n"
    "\n"
    "Unlocks the account USER: every leading '!' of the stored hash goes, so this also undoes\n"
    "shadow-utils' passwd -l. An account that has no password stays locked.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int lock_or_unlock(Invocation& inv, bool lock) {
  Options opts(inv, ":", {}, lock ? kLockHelp : kUnlockHelp);
  while (opts.next() != -1) {
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  begin(inv);
  require_account(user);
  const int result = lock ? passwd_user_lock(user.c_str()) : passwd_user_unlock(user.c_str());
  if (result != 0) {
    library_failed(inv, "account " + quoted(user) + " could not be " + (lock ? "locked" : "unlocked"));
  }
  std::printf("%s account %s\n", lock ? "locked" : "unlocked", user.c_str());
  return kExitOk;
}

int lock(Invocation& inv) { return lock_or_unlock(inv, true); }
int unlock(Invocation& inv) { return lock_or_unlock(inv, false); }

// ---- add-to-group ---------------------------------------------------------------------------

constexpr char kAddToGroupHelp[] =
    "usage: passwdctl add-to-group USER GROUP\n"
    "\n"
    "Adds USER to the member list of the existing group GROUP.\n"
    "\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

int add_to_group(Invocation& inv) {
  Options opts(inv, ":", {}, kAddToGroupHelp);
  while (opts.next() != -1) {
  }
  const auto operands = opts.operands({"USER", "GROUP"});
  check_name(operands[0], "account name");
  check_name(operands[1], "group name");
  begin(inv);
  require_account(operands[0]);
  require_group(operands[1]);
  if (passwd_add_user_to_group(operands[0].c_str(), operands[1].c_str()) != 0) {
    library_failed(inv, quoted(operands[0]) + " could not be added to group " + quoted(operands[1]));
  }
  std::printf("added %s to group %s\n", operands[0].c_str(), operands[1].c_str());
  return kExitOk;
}

// ---- aging ----------------------------------------------------------------------------------

constexpr char kAgingHelp[] =
    "usage: passwdctl aging [--last-change DAYS|today] [--lifetime DAYS] USER\n"
    "\n"
    "Sets the password aging of USER: the day of the last password change (days since\n"
    "1970-01-01, or \"today\") and the most days a password stays valid. Either or both; the\n"
    "other field stays as it is. Values are written unchanged, negative ones too.\n"
    "\n"
    "  --last-change DAYS  day of the last change, -2147483647 to 2147483647, or today\n"
    "  --lifetime DAYS     maximum password lifetime, -2147483647 to 2147483647\n"
    "  -v, --verbose       show the library's event messages and system-log lines\n"
    "  -h, --help          show this help\n";

int aging(Invocation& inv) {
  Options opts(inv, ":",
               {{"last-change", required_argument, nullptr, kOptLastChange},
                {"lifetime", required_argument, nullptr, kOptLifetime}},
               kAgingHelp);
  // The most negative int is the library's "leave unchanged", so it is no value of its own.
  int last_change = PASSWD_AGING_UNCHANGED;
  int lifetime = PASSWD_AGING_UNCHANGED;
  for (int c; (c = opts.next()) != -1;) {
    if (c == kOptLastChange) {
      last_change = std::strcmp(opts.argument(), "today") == 0
                        ? static_cast<int>(std::time(nullptr) / kSecondsPerDay)
                        : parse_int(opts.argument(), "--last-change", INT_MIN + 1L, INT_MAX);
    }
    if (c == kOptLifetime) lifetime = parse_int(opts.argument(), "--lifetime", INT_MIN + 1L, INT_MAX);
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  if (last_change == PASSWD_AGING_UNCHANGED && lifetime == PASSWD_AGING_UNCHANGED) {
    bad_input("give --last-change, --lifetime or both");
  }
  begin(inv);
  require_account(user);
  int result;
  if (lifetime == PASSWD_AGING_UNCHANGED) {
    result = passwd_set_last_change_password(user.c_str(), last_change);
  } else if (last_change == PASSWD_AGING_UNCHANGED) {
    result = passwd_set_lifetime_password(user.c_str(), lifetime);
  } else {
    result = passwd_set_last_change_lifetime_password(user.c_str(), last_change, lifetime);
  }
  if (result != 0) library_failed(inv, "the password aging of " + quoted(user) + " could not be set");
  std::printf("password aging of %s set:", user.c_str());
  if (last_change != PASSWD_AGING_UNCHANGED) std::printf(" last change day %d", last_change);
  if (lifetime != PASSWD_AGING_UNCHANGED) std::printf(" lifetime %d days", lifetime);
  std::printf("\n");
  return kExitOk;
}

// ---- history --------------------------------------------------------------------------------

constexpr char kHistoryHelp[] =
    "usage: passwdctl history check [--password-stdin|--hash-stdin] USER\n"
    "       passwdctl history record [--depth N] [--password-stdin|--hash-stdin] USER\n"
    "       passwdctl history trim DEPTH\n"
    "\n"
    "The password history in /mnt/net_fs/mnt/config/etc/opasswd.\n"
    "  check   exits 0 when the password is not in the history of USER, 1 when it is\n"
    "  record  records the password (hashed with SHA-512-crypt) or the ready hash as the newest\n"
    "          one of USER, keeping at most --depth N (default 5) hashes\n"
    "  trim    cuts the history of every account to its DEPTH newest hashes; 0 removes the\n"
    "          whole history\n"
    "\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --hash-stdin       read a ready crypt hash from standard input instead\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin or --hash-stdin the password is typed at the terminal without\n"
    "echo.\n";

int history(Invocation& inv) {
  if (inv.argc < 2) bad_input("missing check, record or trim");
  const std::string action = inv.argv[1];
  if (action == "--help" || action == "-h") {
    std::fputs(kHistoryHelp, stdout);
    return kExitOk;
  }
  if (action != "check" && action != "record" && action != "trim") {
    bad_input("unknown action " + quoted(action) + "; use check, record or trim");
  }
  // The action's own arguments, with the action in the place of the program name.
  Invocation sub = inv;
  sub.argc = inv.argc - 1;
  sub.argv = inv.argv + 1;
  std::vector<option> longopts;
  if (action == "check" || action == "record") longopts = {kPasswordStdin, kHashStdin};
  if (action == "record") longopts.push_back({"depth", required_argument, nullptr, kOptDepth});
  Options opts(sub, ":", longopts, kHistoryHelp);
  SecretOptions secret;
  int depth = kDefaultHistoryDepth;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptDepth) depth = parse_int(opts.argument(), "--depth", 0, INT_MAX);
  }
  inv.verbose = sub.verbose;

  if (action == "trim") {
    const int new_depth = parse_int(opts.operands({"DEPTH"})[0].c_str(), "DEPTH", 0, INT_MAX);
    begin(inv);
    const int result = passwd_clear_old_pass(new_depth);
    if (result == -2) fail("the history could not be trimmed: out of memory");
    if (result != 0) library_failed(inv, "the history could not be trimmed");
    if (new_depth == 0) {
      std::printf("password history removed\n");
    } else {
      std::printf("password history trimmed to %d hashes per account\n", new_depth);
    }
    return kExitOk;
  }

  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  begin(inv);
  if (action == "check") {
    int result;
    if (secret.hash_stdin) {
      Hash hash;
      hash.from_stdin();
      result = passwd_check_old_pass(user.c_str(), hash.c_str(), 1);
    } else {
      Secret password;
      read_password(password, secret.source(), "Password to check for " + user, false);
      result = passwd_check_old_pass(user.c_str(), password.c_str(), 0);
    }
    if (result == -1) fail("the password was used before by " + quoted(user));
    std::printf("not in the history of %s\n", user.c_str());
    return kExitOk;
  }

  Hash hash;
  if (secret.hash_stdin) {
    hash.from_stdin();
  } else {
    Secret password;
    read_password(password, secret.source(), "Password to record for " + user, true);
    hash.from_password(password);
  }
  const int result = passwd_save_old_pass(user.c_str(), hash.c_str(), depth);
  if (result == -2) fail("the history could not be recorded: out of memory");
  if (result != 0) library_failed(inv, "the history of " + quoted(user) + " could not be recorded");
  std::printf("recorded in the history of %s\n", user.c_str());
  return kExitOk;
}

// ---- hash -----------------------------------------------------------------------------------

constexpr char kHashHelp[] =
    "usage: passwdctl hash [--setting SETTING] [--password-stdin] md5|sha512\n"
    "\n"
    "Prints the MD5-crypt or SHA-512-crypt hash of a password, with a fresh salt or with\n"
    "SETTING (a complete setting such as \"$6$somesalt\", or a stored hash), which then decides\n"
    "the method.\n"
    "\n"
    "  --setting SETTING  hash with this setting instead of a fresh salt\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin the password is typed at the terminal without echo.\n";

int hash(Invocation& inv) {
  Options opts(inv, ":",
               {{"setting", required_argument, nullptr, kOptSetting}, kPasswordStdin}, kHashHelp);
  std::string setting;
  bool have_setting = false;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptSetting) {
      setting = opts.argument();
      have_setting = true;
    }
  }
  const std::string method = opts.operands({"METHOD (md5 or sha512)"})[0];
  if (method != "md5" && method != "sha512") {
    bad_input("unknown method " + quoted(method) + "; use md5 or sha512");
  }
  begin(inv);
  const auto function = method == "md5" ? passwd_encrypt_password_md5 : passwd_encrypt_password_sha512;
  Secret password;
  read_password(password, secret.source(), "Password", false);
  char out[512] = {};
  const int result = function(password.c_str(), have_setting ? setting.c_str() : nullptr, out,
                              static_cast<int>(sizeof out));
  // crypt answers a setting it cannot use with a failure token beginning with '*'.
  if (result != 0 || out[0] == '*' || std::memchr(out, '\0', sizeof out) == nullptr) {
    fail(have_setting ? "crypt cannot hash with the setting " + quoted(setting)
                      : std::string("the password could not be hashed"));
  }
  std::printf("%s\n", out);
  explicit_bzero(out, sizeof out);
  return kExitOk;
}

// ---- verify ---------------------------------------------------------------------------------

constexpr char kVerifyHelp[] =
    "usage: passwdctl verify [--password-stdin] USER\n"
    "\n"
    "Checks a password against the shadow entry of USER: exits 0 when it matches, 1 when not.\n"
    "\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin the password is typed at the terminal without echo.\n";

int verify(Invocation& inv) {
  Options opts(inv, ":", {kPasswordStdin}, kVerifyHelp);
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) secret.take(c);
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  begin(inv);
  Secret password;
  read_password(password, secret.source(), "Password of " + user, false);
  switch (passwd_validate_password(user.c_str(), password.c_str())) {
    case 1:
      std::printf("password of %s matches\n", user.c_str());
      return kExitOk;
    case 0: fail("the password of " + quoted(user) + " does not match");
    case -2: fail("no shadow entry for " + quoted(user));
    case -3: fail("the stored password of " + quoted(user) + " is locked or disabled; no password matches it");
    default: fail("the password could not be verified");
  }
}

// ---- priv -----------------------------------------------------------------------------------

constexpr char kPrivHelp[] =
    "usage: passwdctl priv USER LEVEL\n"
    "       passwdctl priv --remove USER\n"
    "\n"
    "Sets every privilege line of USER in /etc/users_priv_lvl to LEVEL, or removes them. An\n"
    "account gets its first line when it is created with --priv; an account without a line\n"
    "keeps none.\n"
    "\n"
    "  --remove           remove the privilege lines of USER\n"
    "  -v, --verbose      show the library's event messages and system-log lines\n"
    "  -h, --help         show this help\n";

// Whether the privilege-level file holds a line of `user`.
bool has_privilege_line(const std::string& user) {
  FILE* f = std::fopen(kPrivilegeFile, "re");
  if (f == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t size = 0;
  while (!found && getline(&line, &size, f) > 0) {
    found = std::strncmp(line, user.c_str(), user.size()) == 0 && line[user.size()] == ':';
  }
  std::free(line);
  std::fclose(f);
  return found;
}

int priv(Invocation& inv) {
  Options opts(inv, ":", {{"remove", no_argument, nullptr, kOptRemove}}, kPrivHelp);
  bool remove = false;
  for (int c; (c = opts.next()) != -1;) remove = remove || c == kOptRemove;
  std::string user;
  int level = -1;
  if (remove) {
    user = opts.operands({"USER"})[0];
  } else {
    const auto operands = opts.operands({"USER", "LEVEL"});
    user = operands[0];
    level = parse_int(operands[1].c_str(), "LEVEL", 0, INT_MAX);
  }
  check_name(user, "account name");
  begin(inv);
  const bool had_line = has_privilege_line(user);
  if (passwd_change_user_priv_lvl(user.c_str(), level) != 0) {
    library_failed(inv, "the privilege level of " + quoted(user) + " could not be changed");
  }
  if (!had_line) {
    std::printf("%s has no privilege line; nothing changed\n", user.c_str());
  } else if (remove) {
    std::printf("privilege level of %s removed\n", user.c_str());
  } else {
    std::printf("privilege level of %s set to %d\n", user.c_str(), level);
  }
  return kExitOk;
}

// ---- list -----------------------------------------------------------------------------------

constexpr char kListHelp[] =
    "usage: passwdctl list [--show-hashes]\n"
    "\n"
    "Lists the accounts of /etc/shadow with the kind of password each has (the hashes\n"
    "themselves stay hidden unless --show-hashes).\n"
    "\n"
    "  --show-hashes      print the stored password fields as they are\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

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

int list(Invocation& inv) {
  Options opts(inv, ":", {{"show-hashes", no_argument, nullptr, kOptShowHashes}}, kListHelp);
  bool show = false;
  for (int c; (c = opts.next()) != -1;) show = show || c == kOptShowHashes;
  opts.operands({});
  begin(inv);
  // Grown until the shadow file has fewer entries than there are records.
  std::vector<passwd_shadow_record> records(64);
  int count = 0;
  for (;;) {
    count = static_cast<int>(records.size());
    const int result = passwd_get_users(records.data(), &count);
    if (result == -2) fail("the shadow file could not be locked or read");
    if (result != 0) fail("the accounts could not be listed");
    if (static_cast<size_t>(count) < records.size() || records.size() >= (1u << 18)) break;
    records.assign(records.size() * 2, passwd_shadow_record{});
  }
  size_t width = 4;
  for (int i = 0; i < count; ++i) width = std::max(width, std::strlen(records[i].name));
  std::printf("%-*s  %s\n", static_cast<int>(width), "NAME", show ? "PASSWORD FIELD" : "PASSWORD");
  for (int i = 0; i < count; ++i) {
    const std::string password = show ? std::string(records[i].hash) : describe_password(records[i].hash);
    std::printf("%-*s  %s\n", static_cast<int>(width), records[i].name, password.c_str());
  }
  for (auto& record : records) explicit_bzero(record.hash, sizeof record.hash);
  return kExitOk;
}

// ---- show -----------------------------------------------------------------------------------

constexpr char kShowHelp[] =
    "usage: passwdctl show USER\n"
    "\n"
    "Shows the account USER: its record, its groups, the kind of its password, its password\n"
    "aging and its privilege level.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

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

std::string privilege_levels(const std::string& user) {
  FILE* f = std::fopen(kPrivilegeFile, "re");
  if (f == nullptr) return "none";
  std::string levels;
  char* line = nullptr;
  size_t size = 0;
  ssize_t n;
  while ((n = getline(&line, &size, f)) > 0) {
    if (std::strncmp(line, user.c_str(), user.size()) != 0 || line[user.size()] != ':') continue;
    std::string level(line + user.size() + 1);
    if (!level.empty() && level.back() == '\n') level.pop_back();
    levels += (levels.empty() ? "" : ", ") + level;
  }
  std::free(line);
  std::fclose(f);
  return levels.empty() ? "none" : levels;
}

int show(Invocation& inv) {
  Options opts(inv, ":", {}, kShowHelp);
  while (opts.next() != -1) {
  }
  const std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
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
  for (int i = 0; i < count; ++i) {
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
  std::printf("privilege level:  %s\n", privilege_levels(user).c_str());
  return kExitOk;
}

// ---- encrypt, decrypt -----------------------------------------------------------------------

constexpr char kEncryptHelp[] =
    "usage: passwdctl encrypt < PLAIN > CIPHER\n"
    "\n"
    "Encrypts standard input to standard output with the library's buffer cipher (DES in\n"
    "CFB-64 mode under the key and IV the library was built with). The output has as many\n"
    "bytes as the input. At most 64 MiB.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

constexpr char kDecryptHelp[] =
    "usage: passwdctl decrypt < CIPHER > PLAIN\n"
    "\n"
    "Decrypts standard input to standard output with the library's buffer cipher: the\n"
    "reverse of encrypt, under the same key and IV. At most 64 MiB.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

int cipher(Invocation& inv, bool encrypt) {
  Options opts(inv, ":", {}, encrypt ? kEncryptHelp : kDecryptHelp);
  while (opts.next() != -1) {
  }
  opts.operands({});
  begin(inv);
  const auto function = encrypt ? passwd_des_encrypt : passwd_des_decrypt;
  Bytes in;
  read_all_stdin(in, kCipherLimit);
  Bytes out(in.size());
  if (in.size() == 0) return kExitOk;
  if (function(in.data(), out.data(), static_cast<long>(in.size())) != 0) {
    fail("the buffer cipher refused its key: this build has no usable DES key (configure it with "
         "-DPASSWD_DES_KEY and -DPASSWD_DES_IV)");
  }
  write_all_stdout(out.data(), out.size());
  return kExitOk;
}

int encrypt(Invocation& inv) { return cipher(inv, true); }
int decrypt(Invocation& inv) { return cipher(inv, false); }

// ---- shell ----------------------------------------------------------------------------------

constexpr char kShellHelp[] =
    "usage: passwdctl --sandbox DIR shell [COMMAND [ARG...]]\n"
    "\n"
    "Runs COMMAND, or an interactive shell ($SHELL, else /bin/sh), inside the sandbox: its /etc\n"
    "and /mnt are the sandbox's, so the files the library changed can be looked at there.\n"
    "\n"
    "  -h, --help         show this help\n";

int shell(Invocation& inv) {
  Options opts(inv, "+:", {}, kShellHelp);
  while (opts.next() != -1) {
  }
  if (inv.sandbox.empty()) bad_input("runs only inside --sandbox DIR");
  std::vector<std::string> command = opts.rest();
  begin(inv);
  if (command.empty()) {
    const char* login = std::getenv("SHELL");
    command.emplace_back(login != nullptr && login[0] != '\0' ? login : "/bin/sh");
    std::fprintf(stderr, "%s: a shell inside the sandbox %s; exit it to leave\n", kProgram,
                 inv.sandbox.c_str());
  }
  setenv("PASSWDCTL_SANDBOX", inv.sandbox.c_str(), 1);
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  execvp(argv[0], argv.data());
  fail("cannot run " + quoted(command[0]) + ": " + std::strerror(errno));
}

}  // namespace

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"add-user", "create an operator account (or update it)", kAddUserHelp, add_user},
      {"delete-user", "delete an account with its home, groups and privilege level", kDeleteUserHelp,
       delete_user},
      {"set-password", "give an account a new password, checked against its history",
       kSetPasswordHelp, set_password},
      {"lock", "lock an account", kLockHelp, lock},
      {"unlock", "unlock an account", kUnlockHelp, unlock},
      {"add-to-group", "add an account to a group", kAddToGroupHelp, add_to_group},
      {"aging", "set the last-change day and the lifetime of a password", kAgingHelp, aging},
      {"history", "check, record or trim the password history", kHistoryHelp, history},
      {"hash", "hash a password with MD5-crypt or SHA-512-crypt", kHashHelp, hash},
      {"verify", "check a password against the shadow file", kVerifyHelp, verify},
      {"priv", "change or remove the privilege level of an account", kPrivHelp, priv},
      {"list", "list the accounts of the shadow file", kListHelp, list},
      {"show", "show one account", kShowHelp, show},
      {"encrypt", "encrypt standard input with the buffer cipher", kEncryptHelp, encrypt},
      {"decrypt", "decrypt standard input with the buffer cipher", kDecryptHelp, decrypt},
      {"shell", "run a shell or a command inside the sandbox", kShellHelp, shell},
  };
  return table;
}

}  // namespace passwdctl
