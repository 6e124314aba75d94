// SPDX-License-Identifier: LGPL-2.1-or-later
// Every account operation on account files mutated from the input, through the exported
// functions, on the real libuser files and shadow modules: creation with groups, lock, unlock,
// aging, password change, group addition and deletion, in any order, on half accounts (a
// passwd line without a shadow line or the other way round), duplicate and odd lines, hostile
// member lists.
//
// Input: up to six operation lines, then, each after a NUL byte, the bytes of /etc/passwd,
// /etc/shadow, /etc/group and /etc/gshadow; a file left out is the fixture's below. An operation
// line is a word and its fields, separated by one space, with \xNN for the byte NN:
//   add NAME [HASH [SHELL [HOME [LEVEL [DEPTH [GROUP,GROUP...]]]]]]   (HOME 1: make the home)
//   lock NAME   unlock NAME   age NAME LAST LIFE (u: unchanged)   pass NAME [HASH [DEPTH]]
//   join NAME GROUP   del NAME
// NAME (and GROUP) may be @pN, @sN or @gN: the first field of line N (from 0) of passwd,
// shadow or group as they are when the operation runs. Every home of the passwd file that is not
// below /mnt is moved below /mnt/elsewhere first, so that no deletion reaches the machine's own
// folders.
// Checked after each operation, whatever its result:
// - every passwd, shadow, history and privilege line of another name is as it was, in order;
//   both group files keep every line, each its name, id, password and the members other than
//   the name, and the name joins only the groups the operation names (and admin, by creation);
// - a password field of the name is empty afterwards only if one was before;
// - a refusal (PASSWD_E_INVALID, _NO_USER, _PROTECTED, _IN_USE) leaves every file as it was (a
//   last line without a line feed may gain one, from a rolled-back creation), but for a deletion
//   of a name without an account, which takes the name's privilege lines and memberships all
//   the same (as does the roll-back of a creation, which takes a shadow line alone of the name
//   too), and a creation that updates an account and refuses its hash only then;
// - a failed creation of a new account leaves no account; a failed lock or unlock leaves the
//   password as it was (as the judge below reads it), and never unlocks it;
// - below /etc only the account files and the files beside them change, and no log line holds
//   a control character.
// And after one that reported success, what it reported holds as the C library reads the
// account, the outside judge (it is what logins see; its name service reads the files alone):
// - add: an account with the shell given (or /usr/bin/clish) and, with HOME 1, the home
//   /mnt/config/home/NAME, a folder owned by the account; the hash in its shadow entry; the name
//   a member of admin and of each group given (that the C library read before), in gshadow too
//   where the group has a whole entry (four fields); the privilege line NAME:LEVEL when LEVEL > 0; the hash in the
//   history when DEPTH > 0;
// - lock: the password starts with '!' and is the old one behind its '!'s; unlock: it has no
//   leading '!', is not empty and is the old one without them;
// - age: the last change and the lifetime are the values given (-1 for an empty field), the hash
//   as it was; pass: the hash stored, and found by the history check when DEPTH > 0;
// - join: the name a member of the group (one the C library read before), in gshadow too where
//   the group has a whole entry;
// - del: no passwd or shadow entry, no membership in any group or gshadow entry, and no
//   privilege line of the name.
// PASSWD_FUZZ_TRACE=1 prints each operation and the files after it.
#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account_state.hpp"
#include "fuzz_sandbox.hpp"
#include "history/history_file.hpp"
#include "libpasswd.h"
#include "sandbox/account_fields.hpp"

namespace {

using fuzz::require;
using State = fuzz::AccountState;

constexpr size_t kMostOperations = 6;
constexpr char kDefaultHash[] = "$6$saltsaltsaltsalt$fuzzfuzzfuzzfuzzfuzz";
constexpr char kDefaultShell[] = "/usr/bin/clish";

// The fixture: whole accounts, a locked one, one without a shadow line, one with a shadow line
// alone, a duplicate, and groups whose member lists hold names that are no account.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
    "alice:x:1001:1001::/mnt/config/home/alice:/bin/sh\n"
    "bob:x:1002:1002::/mnt/config/home/bob:/usr/bin/clish\n"
    "carol:x:1003:1003::/mnt/config/home/carol:/bin/sh\n"
    "half:x:1004:1004::/mnt/config/home/half:/bin/sh\n"
    "bob:x:1005:1005::/mnt/config/home/bob2:/bin/sh\n";
constexpr char kShadow[] =
    "root:*:19000:0:99999:7:::\n"
    "nobody:*:19000:0:99999:7:::\n"
    "alice:$1$a1$A1:19000:0:99999:7:::\n"
    "bob:$1$b2$B2:19000:0:99999:7:::\n"
    "carol:!!$1$c1$C1:19000:0:99999:7:::\n"
    "ghost:$1$g1$G1:19000:0:99999:7:::\n";
constexpr char kGroup[] =
    "root:x:0:\n"
    "staff:x:50:alice,ghost,,carol\n"
    "nogroup:x:65534:\n"
    "admin:x:1000:bob\n"
    "alice:x:1001:\n"
    "empty:x:1010:\n";
constexpr char kGshadow[] =
    "root:*::\n"
    "staff:!:alice:alice,ghost,,carol\n"
    "nogroup:*::\n"
    "admin:!:root:bob\n"
    "alice:!::\n";

// Each home of `passwd` that is not below /mnt moved below /mnt/elsewhere.
std::string homes_below_mnt(std::string_view passwd) {
  std::string out;
  for (const std::string& line : fuzz::split_lines(passwd)) {
    // The home is the sixth field: after the fifth ':' of the line.
    size_t at = 0;
    for (int i = 0; i < 5 && at != std::string::npos; ++i) {
      at = line.find(':', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos || at >= line.size() || line[at] != '/' ||
        line.compare(at, 5, "/mnt/") == 0) {
      out += line;
    } else {
      out += line.substr(0, at) + "/mnt/elsewhere" + line.substr(at);
    }
  }
  return out;
}

// The name an operation field stands for.
std::string name_of(const std::string& field, const State& now) {
  if (field.size() < 3 || field[0] != '@') return field;
  const std::vector<std::string>* lines = field[1] == 'p'   ? &now.passwd
                                          : field[1] == 's' ? &now.shadow
                                          : field[1] == 'g' ? &now.group
                                                            : nullptr;
  if (lines == nullptr) return field;
  const size_t index = std::strtoul(field.c_str() + 2, nullptr, 10);
  return index < lines->size() ? account_field((*lines)[index], 0) : field;
}

std::string strip_marks(const std::string& field) {
  return field.substr(std::min(field.find_first_not_of('!'), field.size()));
}

int aging_value(const std::string& text) {
  return text == "u" ? PASSWD_AGING_UNCHANGED : fuzz::parse_int(text);
}

std::vector<std::string> split_groups(const std::string& list) {
  return list.empty() || list == "-" ? std::vector<std::string>{} : fuzz::split_members(list);
}

bool has_empty_password(const State& state, const std::string& name) {
  for (const std::string& line : state.shadow) {
    if (account_field(line, 0) == name && line.find(':') != std::string::npos &&
        account_field(line, 1).empty()) {
      return true;
    }
  }
  return false;
}

struct Operation {
  std::string word;
  std::string name;
  std::vector<std::string> f;  // the fields after the name
  std::string arg(size_t i, const char* otherwise) const { return i < f.size() ? f[i] : otherwise; }
};

// Runs `op`; its result.
int run(const Operation& op) {
  const char* name = op.name.c_str();
  if (op.word == "add") {
    const std::string hash = op.arg(0, kDefaultHash);
    const std::string shell = op.arg(1, "");
    const std::vector<std::string> groups = split_groups(op.arg(5, "-"));
    std::vector<const char*> list;
    for (const std::string& g : groups) list.push_back(g.c_str());
    return passwd_add_user_with_groups(
        name, hash.c_str(), op.f.size() > 1 ? shell.c_str() : nullptr, fuzz::parse_int(op.arg(4, "2")),
        fuzz::parse_int(op.arg(2, "1")), fuzz::parse_int(op.arg(3, "4")), list.data(),
        static_cast<unsigned>(list.size()));
  }
  if (op.word == "lock") return passwd_user_lock(name);
  if (op.word == "unlock") return passwd_user_unlock(name);
  if (op.word == "age") {
    return passwd_set_last_change_lifetime_password(name, aging_value(op.arg(0, "u")),
                                                    aging_value(op.arg(1, "u")));
  }
  if (op.word == "pass") {
    return passwd_set_user_password(name, op.arg(0, kDefaultHash).c_str(),
                                    fuzz::parse_int(op.arg(1, "2")));
  }
  if (op.word == "join") return passwd_add_user_to_group(name, op.arg(0, "staff").c_str());
  if (op.word == "del") return passwd_delete_user(name);
  return 1;  // no operation
}

std::vector<std::string> joinable(const Operation& op) {
  if (op.word == "join") return {op.arg(0, "staff")};
  if (op.word != "add") return {};
  std::vector<std::string> out = split_groups(op.arg(5, "-"));
  out.push_back("admin");
  return out;
}

// The account as the C library reads it (what logins see): the outside judge of what an
// operation reported done. The name service reads the files only (prepare_libuser).
struct View {
  bool account = false;  // a passwd entry
  std::string passwd_field, home, shell;
  uid_t uid = 0;
  bool shadow = false;  // a shadow entry
  std::string hash;
  long last_change = -1, lifetime = -1;
  // The groups the operation may make the name join that the C library reads: a line it does
  // not read (a member list with ':' in it, say) it cannot judge.
  std::vector<std::string> groups_read;
};

View view_of(const std::string& name, const std::vector<std::string>& groups) {
  View view;
  for (const std::string& group : groups) {
    if (getgrnam(group.c_str()) != nullptr) view.groups_read.push_back(group);
  }
  if (const struct passwd* pw = getpwnam(name.c_str())) {
    view.account = true;
    view.passwd_field = pw->pw_passwd != nullptr ? pw->pw_passwd : "";
    view.home = pw->pw_dir;
    view.shell = pw->pw_shell;
    view.uid = pw->pw_uid;
  }
  if (const struct spwd* sp = getspnam(name.c_str())) {
    view.shadow = true;
    view.hash = sp->sp_pwdp != nullptr ? sp->sp_pwdp : "";
    view.last_change = sp->sp_lstchg;
    view.lifetime = sp->sp_max;
  }
  return view;
}

// The password of the view: the shadow entry's, else the passwd entry's, where "x" says that the
// shadow file holds it, and so that there is none; as a login through pam_unix takes it: the
// passwd entry's unless it is "x" (or "##" and a name), and only then the shadow entry's.
bool shadowed(const View& view) {
  return view.passwd_field == "x" || view.passwd_field.rfind("##", 0) == 0;
}

// A hash in the passwd entry, which a login takes (not "x").
bool hash_in_passwd(const View& view) {
  return view.account && !view.passwd_field.empty() && !shadowed(view);
}

std::string password_of(const View& view) {
  const std::string& field = view.passwd_field;
  if (hash_in_passwd(view)) return field;
  if (view.shadow) return view.hash;
  return shadowed(view) ? "" : field;
}

// The password that a lock or unlock works on: the account's, but where the passwd entry holds
// one beside a shadow entry, the shadow entry's (the library sets the passwd field to "x" first,
// so that the lock is where a login reads it; a call refused before that leaves both as they
// were, and is judged alike before and after).
std::string locked_password_of(const View& view) {
  return hash_in_passwd(view) && view.shadow ? view.hash : password_of(view);
}

bool listed(char* const* members, const std::string& name) {
  for (char* const* member = members; *member != nullptr; ++member) {
    if (name == *member) return true;
  }
  return false;
}

// The C library's group `group` lists `name`, and so does its gshadow entry where it has one
// of four fields (libuser does not read a shorter line, and leaves it as it is).
bool member_of(const std::string& group, const std::string& name, const State& after) {
  const struct group* gr = getgrnam(group.c_str());
  if (gr == nullptr || !listed(gr->gr_mem, name)) return false;
  for (const std::string& line : fuzz::without_line_feeds(after.gshadow)) {
    if (account_field(line, 0) != group) continue;
    if (std::count(line.begin(), line.end(), ':') != 3) return true;
    break;
  }
  const struct sgrp* sg = getsgnam(group.c_str());
  return sg == nullptr || listed(sg->sg_mem, name);
}

// Whether any group or gshadow entry of the C library lists `name`.
bool member_anywhere(const std::string& name) {
  bool found = false;
  setgrent();
  while (const struct group* gr = getgrent()) found = listed(gr->gr_mem, name) || found;
  endgrent();
  setsgent();
  while (const struct sgrp* sg = getsgent()) found = listed(sg->sg_mem, name) || found;
  endsgent();
  return found;
}

bool read_before(const View& was, const std::string& group) {
  return std::find(was.groups_read.begin(), was.groups_read.end(), group) != was.groups_read.end();
}

long aging_expected(int value, long before) {
  return value == PASSWD_AGING_UNCHANGED ? before : value;
}

// Whether the password a lock or unlock started from is unknown to the judge: a line that
// libuser reads but the C library does not (a shadow line of ten or seven fields, an id that is
// no number) has a password that libuser may lock or unlock, and its rewrite may make the line
// one that the C library reads.
bool unseen_password(const View& was, const State& before, const std::string& name) {
  if (was.shadow) return false;
  if (!was.account || shadowed(was)) return true;
  for (const std::string& line : before.shadow) {
    if (account_field(line, 0) == name) return true;
  }
  return false;
}

void check_success(const Operation& op, const View& was, const View& is, const State& before,
                   const State& after) {
  const std::string& name = op.name;
  if (op.word == "add") {
    require(is.account, "a created account is not there");
    const std::string shell = op.arg(1, "");
    require(is.shell == (shell.empty() ? kDefaultShell : shell), "a created account has another shell");
    if (fuzz::parse_int(op.arg(2, "1")) != 0) {
      const std::string home = std::string(fuzz::kHomeBase) + "/" + name;
      require(is.home == home, "a created account has another home");
      struct stat st;
      require(lstat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == is.uid,
              "a created home is not the account's folder");
    }
    require(is.shadow && is.hash == op.arg(0, kDefaultHash), "a created account has another hash");
    for (const std::string& group : joinable(op)) {
      require(member_of(group, name, after) || !read_before(was, group),
              "a created account is not in a group given");
    }
    const int level = fuzz::parse_int(op.arg(3, "4"));
    if (level > 0) {
      bool found = false;
      for (const std::string& line : after.priv) found = found || line == name + ":" + std::to_string(level) + "\n";
      require(found, "a created account has not its privilege level");
    }
    if (fuzz::parse_int(op.arg(4, "2")) > 0) {
      require(passwd_check_old_pass(name.c_str(), op.arg(0, kDefaultHash).c_str(), 1) == -1,
              "a created account's hash is not in the history");
    }
  } else if (op.word == "lock" || op.word == "unlock") {
    const std::string old_field = locked_password_of(was);
    const std::string new_field = locked_password_of(is);
    fuzz::set_context(fuzz::get_context() + "; the password field was '" + old_field + "' and is '" +
                      new_field + "'");
    const bool unseen = unseen_password(was, before, name);
    if (unseen && new_field.empty()) return;
    require(unseen || strip_marks(new_field) == strip_marks(old_field),
            "the lock changed the password");
    if (op.word == "lock") {
      require(!new_field.empty() && new_field[0] == '!', "a locked account's field has no '!'");
    } else {
      require(!new_field.empty() && new_field[0] != '!', "an unlocked account's field is empty or marked");
    }
  } else if (op.word == "age") {
    require(is.shadow, "an aged account has no shadow entry");
    // Where the C library did not read the shadow line before (see the lock), the fields left
    // unchanged and the hash are unknown to the judge.
    const int last_change = aging_value(op.arg(0, "u"));
    const int lifetime = aging_value(op.arg(1, "u"));
    require((!was.shadow && last_change == PASSWD_AGING_UNCHANGED) ||
                is.last_change == aging_expected(last_change, was.last_change),
            "the last change is not the value given");
    require((!was.shadow && lifetime == PASSWD_AGING_UNCHANGED) ||
                is.lifetime == aging_expected(lifetime, was.lifetime),
            "the lifetime is not the value given");
    require(!was.shadow || is.hash == was.hash, "the aging changed the password");
  } else if (op.word == "pass") {
    require(password_of(is) == op.arg(0, kDefaultHash), "the hash is not the one given");
    if (fuzz::parse_int(op.arg(1, "2")) > 0) {
      require(passwd_check_old_pass(name.c_str(), op.arg(0, kDefaultHash).c_str(), 1) == -1,
              "the new hash is not in the history");
    }
  } else if (op.word == "join") {
    require(member_of(op.arg(0, "staff"), name, after) || !read_before(was, op.arg(0, "staff")),
            "the name is not in the group");
  } else if (op.word == "del") {
    require(!is.account && !is.shadow, "a deleted account is still there");
    require(!member_anywhere(name), "a deleted account is still a member");
    for (const std::string& line : after.priv) {
      require(account_field(line, 0) != name, "a deleted account kept a privilege line");
    }
  }
}

void check_step(const Operation& op, const State& before, const State& after, const View& was,
                const View& is, int result, int reason) {
  const std::string& name = op.name;
  fuzz::check_other_lines(before, after, name);
  fuzz::check_groups(before, after, name, joinable(op));
  require(!has_empty_password(after, name) || has_empty_password(before, name),
          "an operation emptied a password field");
  fuzz::check_etc_changes();
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
  if (result == 0) {
    check_success(op, was, is, before, after);
    return;
  }
  if (op.word == "add" && !was.account) {
    require(!is.account, "a failed creation left the account");
  }
  if (op.word == "lock" || op.word == "unlock") {
    // A failed lock or unlock leaves the password as it was, and never unlocks it.
    const std::string old_field = locked_password_of(was);
    const std::string new_field = locked_password_of(is);
    const bool unseen = unseen_password(was, before, name);
    require(unseen || (strip_marks(new_field) == strip_marks(old_field) &&
                       (old_field.empty() || old_field[0] != '!' ||
                        (!new_field.empty() && new_field[0] == '!'))),
            "a failed lock or unlock changed the password");
  }
  // A deletion of a name without an account still takes the name's privilege lines and
  // memberships (what a deletion killed halfway left): only the account files proper stay. The
  // roll-back of a failed creation of a new account is such a deletion, and takes a shadow line
  // of the name that has no passwd line too, as every deletion does.
  const bool rolled_back = op.word == "add" && !was.account;
  const bool cleaned = (op.word == "del" && reason == PASSWD_E_NO_USER) || rolled_back;
  // A creation that updates an existing account writes its shell and home before it looks at
  // the hash, and keeps them when the hash is refused then (one with ':', say).
  const bool updated = op.word == "add" && was.account && reason == PASSWD_E_INVALID;
  if (!updated && (reason == PASSWD_E_INVALID || reason == PASSWD_E_NO_USER ||
                   reason == PASSWD_E_PROTECTED || reason == PASSWD_E_IN_USE)) {
    struct File {
      const char* name;
      const std::vector<std::string>& was;
      const std::vector<std::string>& is;
      bool cleaned;  // may lose the name's lines all the same
    };
    const File files[] = {{"passwd", before.passwd, after.passwd, false},
                          {"shadow", before.shadow, after.shadow,
                           rolled_back},
                          {"history", before.history, after.history, false},
                          {"group", before.group, after.group, cleaned},
                          {"gshadow", before.gshadow, after.gshadow, cleaned},
                          {"privilege", before.priv, after.priv, cleaned}};
    for (const File& file : files) {
      if (file.cleaned || fuzz::same_lines(file.was, file.is)) continue;
      fuzz::set_context(fuzz::get_context() + "; the " + file.name + " file changed, " +
                        fuzz::first_difference(fuzz::without_line_feeds(file.was),
                                               fuzz::without_line_feeds(file.is)));
      fuzz::fail("a refused operation changed a file");
    }
  }
}

// PASSWD_FUZZ_TRACE=1: each operation and the account files after it on the standard error, to
// see what led to a broken invariant when an input is replayed.
bool tracing() {
  static const bool on = [] {
    const char* value = std::getenv("PASSWD_FUZZ_TRACE");
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return on;
}

void trace(const State& after) {
  std::fprintf(stderr, "fuzz: %s\n", fuzz::get_context().c_str());
  const std::pair<const char*, const std::vector<std::string>*> files[] = {
      {"passwd", &after.passwd}, {"shadow", &after.shadow}, {"group", &after.group},
      {"gshadow", &after.gshadow}, {"users_priv_lvl", &after.priv}};
  for (const auto& [file, lines] : files) {
    for (const std::string& line : *lines) std::fprintf(stderr, "  %s| %s", file, line.c_str());
    if (!lines->empty() && lines->back().back() != '\n') std::fputc('\n', stderr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({libpasswd::kHistoryFolder});
  fuzz::prepare_libuser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The operations, then the files, each after a NUL byte.
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t nul = input.find('\0', start);
    parts.push_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const auto part = [&](size_t i, std::string_view fixture) {
    return i < parts.size() ? parts[i] : fixture;
  };
  fuzz::reset_account_fixture(homes_below_mnt(part(1, kPasswd)), part(2, kShadow),
                              part(3, kGroup), part(4, kGshadow));
  fuzz::remove_tree("/mnt/elsewhere");

  std::string_view lines = parts[0];
  std::string line;
  for (size_t n = 0; n < kMostOperations && fuzz::next_line(lines, line); ++n) {
    const std::vector<std::string> f = fuzz::fields_of(line);
    const State before = fuzz::read_account_state();
    Operation op{f[0], f.size() > 1 ? name_of(f[1], before) : "", {}};
    for (size_t i = 2; i < f.size(); ++i) op.f.push_back(op.word == "join" && i == 2 ? name_of(f[i], before) : f[i]);
    std::string context = "running " + op.word + " '" + op.name + "'";
    for (const std::string& field : op.f) context += " '" + field + "'";
    fuzz::set_context(std::move(context));
    const View was = view_of(op.name, joinable(op));
    const int result = run(op);
    if (result == 1) continue;
    const int reason = passwd_last_error();
    fuzz::set_context(fuzz::get_context() + ": result " + std::to_string(result) +
                      ", reason " + std::to_string(reason));
    const State after = fuzz::read_account_state();
    if (tracing()) trace(after);
    check_step(op, before, after, was, view_of(op.name, {}), result, reason);
  }
  fuzz::set_context("");
  return 0;
}
