// SPDX-License-Identifier: LGPL-2.1-or-later
// Hostile arguments at the public interface: very long names, names and hashes with the
// characters the file formats reserve or control characters, extreme integers, empty texts,
// long buffers, and a null for every pointer parameter. Each call gives its documented result
// and exact reports, and leaves every file it must not change byte for byte as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"
#include "sandbox.hpp"

using ::testing::ElementsAreArray;

namespace {

using sandbox::kHistory;
using sandbox::kPriv;
// An entry is a name, the number of hashes and the hashes joined by commas, oldest first:
// recording one more for bob gives "bob:2:$1$b1$B1," plus the new hash. The counts here match the
// hashes, so trimming to a huge depth must reproduce the text byte for byte. Several rows build
// their expected text from this constant, so a change here carries into them, but the INT_MAX
// recording row spells the entries out again.
constexpr char kHistoryBefore[] = "alice:2:$1$a1$A1,$1$a2$A2\nbob:1:$1$b1$B1\n";
// The rows that set bob's level spell out the whole file they expect, "alice:3\n" after a removal
// for instance, so a changed entry here needs the same change there. The creation row appends
// carol's line to this constant, which therefore has to end in a line feed.
constexpr char kPrivBefore[] = "alice:3\nbob:5\n";

// Plain letters, so that the length is the one unusual thing about the name. The number 5000 also
// appears literally in the expected text of CreateLongName, "(5000 > 31)", and has to be changed
// in both places. Because the string has static storage, the closures use it without capturing it.
const std::string kLong(5000, 'a');
// 1 << 20 is 1048576 characters. The rows that use it expect no match or no hash, and they check
// that an output buffer stays as it was.
const std::string kLongPassword(1 << 20, 'p');

// The files a call may change.
enum : unsigned {
  // The values are separate bits, so a row can combine them: kGroup | kGshadow is 4 | 8 = 12. A
  // new value has to be the next power of two, or it would excuse changes to another file as well.
  kNone = 0,
  kPasswd = 1,
  kShadow = 2,
  kGroup = 4,
  kGshadow = 8,
  kHistoryFile = 16,
  kPrivFile = 32,
};

// Ties a path to its bit, so that the comparison loop can look a file up in a row's mask without a
// branch for each path.
struct File {
  const char* path;
  unsigned bit;
};
// The snapshot taken in the test is filled in this order and read back by the same index. A file
// without an entry here is not compared at all, whatever bits exist for it.
constexpr File kFiles[] = {{"/etc/passwd", kPasswd}, {"/etc/shadow", kShadow},
                           {"/etc/group", kGroup},   {"/etc/gshadow", kGshadow},
                           {kHistory, kHistoryFile}, {kPriv, kPrivFile}};

// A missing file gives nullopt and an empty one gives an empty string, so creating a file,
// deleting it or emptying it all count as a change. Reading a missing file as "" would hide the
// difference between an absent and an empty history.
std::optional<std::string> content_of(const char* path) {
  if (!sandbox::exists(path)) return std::nullopt;
  return sandbox::read_file(path);
}

std::string err(const std::string& function, const std::string& text) {
  return "%USER-E-ERR: <" + function + "> " + text;
}
std::string create_err(const std::string& text) { return err("passwd_add_user_with_groups", text); }
std::string null_line(const std::string& function, int site, const std::string& name) {
  return "<testhost(4242):" + function + ":" + std::to_string(site) + "> PTR_IS_NULL: " + name;
}
// A deletion of a name that no account has: libuser's query of its groups finds no account.
std::string no_account(const std::string& name) {
  return err("passwd_delete_user",
             "error looking up for groups of user '" + name + "': user " + name + " not found");
}

// An aggregate filled by position, so the order of the members is the order of the values in each
// row. A row may stop after `syslog`: the defaults then mean that no file may change and that
// nothing further is checked. A new member without a default belongs before those two, and every
// row would need it.
struct Case {
  const char* name;
  // A closure rather than a stored result, because the rows are built before a test has prepared
  // its files. Calls that do not return an int are mapped to one: the lookup rows give 0 for a
  // null pointer and 1 otherwise. Rows with an output buffer make their buffer assertions inside
  // the closure, where the buffer still exists.
  std::function<int()> call;
  int result;
  // Compared as a complete list in order, so an empty list demands that the call records no event
  // at all. The same holds for the system log texts.
  std::vector<std::string> events;
  std::vector<std::string> syslog;
  // A permission, not a demand: a file named here is left out of the byte comparison whether it
  // changed or not. A row that sets a bit therefore relies on `check` to prove that the change
  // happened and is the right one.
  unsigned may_change = kNone;
  // Checks the change of the files in `may_change`, and anything else the result leaves.
  std::function<void()> check = [] {};
  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. It keeps output
  // to the row's name, where a general dump would be unreadable for a type that holds closures and
  // texts of 5000 characters.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The member list is the last field, so the text after the last ':' is enough: "staff:x:50:alice"
// gives "alice". For a line with an empty list the result is empty. A line without any ':' would
// come back whole, because npos + 1 wraps to 0.
std::string members_of(const char* group) {
  const std::string line = sandbox::line_of("/etc/group", group);
  return line.substr(line.rfind(':') + 1);
}

// A hash buffer that shows which bytes a call wrote.
struct Out {
  // The hashing rows pass sizeof bytes as the size, except where the size itself is under test.
  // Those rows still hand over this full buffer, so that a write past the stated size lands in
  // memory the row can inspect.
  char bytes[128];
  // Both hash formats tested here begin with '$', so a hash written from the start of the buffer
  // cannot pass for the fill.
  Out() { std::memset(bytes, 'Z', sizeof bytes); }
  // All 128 bytes are compared, not just the first, so a partial write or a late one shows as
  // well. It says nothing about a byte that was overwritten with 'Z' itself.
  bool untouched() const {
    for (char c : bytes) {
      if (c != 'Z') return false;
    }
    return true;
  }
};

// A typed null for the group list parameter. Being a namespace constant, it can be used in
// closures that capture nothing.
const char* const* const kNullGroups = nullptr;

// A usable DES key and IV in pk and pi while the object lives; the build's own afterwards.
struct UsableKey {
  // Eight bytes each, the size of a DES key and of a DES block, which is also the length of each
  // copy below.
  unsigned char saved_key[8];
  unsigned char saved_iv[8];
  // The old values must be saved before the new ones are copied in; the other way round, the
  // destructor would put the test key back instead of the original.
  UsableKey() {
    std::memcpy(saved_key, pk, 8);
    std::memcpy(saved_iv, pi, 8);
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    const unsigned char iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
    std::memcpy(pk, key, 8);
    std::memcpy(pi, iv, 8);
  }
  // A copy would carry the saved bytes too, and its destructor would restore the old key while the
  // first object is still supposed to keep the test key in place.
  UsableKey(const UsableKey&) = delete;
  UsableKey& operator=(const UsableKey&) = delete;
  // Restoring here rather than at the end of a test body also covers a body that returns early
  // from a failed ASSERT, so later tests in the same process start with the original key and IV.
  ~UsableKey() {
    std::memcpy(pk, saved_key, 8);
    std::memcpy(pi, saved_iv, 8);
  }
};

std::vector<Case> cases() {
  const char* hash = sandbox::kBobHash;
  return {
      // ---- Names of 5000 characters -------------------------------------------------------
      {"LockLongName",
       [] { return passwd_user_lock(kLong.c_str()); },
       -1,
       {err("user_set_lock", "user '" + kLong + "' does not exist")},
       {}},
      {"UnlockLongName",
       [] { return passwd_user_unlock(kLong.c_str()); },
       -1,
       {err("user_set_lock", "user '" + kLong + "' does not exist")},
       {}},
      {"AgingLongName",
       [] { return passwd_set_last_change_lifetime_password(kLong.c_str(), 1, 2); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "user '" + kLong + "' does not exist")},
       {}},
      {"SetPasswordLongName",
       [=] { return passwd_set_user_password(kLong.c_str(), hash, 5); },
       -1,
       {err("passwd_set_user_password", "user '" + kLong + "' does not exist")},
       {}},
      {"CreateLongName",
       [=] { return passwd_add_user(kLong.c_str(), hash, nullptr, 5, 1, 3); },
       -1,
       // Its home path would not fit: refused before libuser's own length check.
       {create_err("invalid user name '" + kLong + "'")},
       {}},
      {"DeleteLongName",
       [] { return passwd_delete_user(kLong.c_str()); },
       -1,
       {no_account(kLong)},
       {}},
      // A member that is no account is added all the same; the line is as long as it must be.
      // libuser wrote it as it was: a 1 MB name made a group line of that size.
      {"AddLongMemberToGroup",
       [] { return passwd_add_user_to_group(kLong.c_str(), "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name '" + kLong + "'")},
       {}},
      {"AddMemberOfLibusersLongestName",
       [] { return passwd_add_user_to_group(std::string(31, 'm').c_str(), "staff"); },
       0,
       {},
       {},
       kGroup | kGshadow,
       [] { EXPECT_EQ(members_of("staff"), "alice," + std::string(31, 'm')); }},
      {"AddMemberOneLongerThanLibusersLongestName",
       [] { return passwd_add_user_to_group(std::string(32, 'm').c_str(), "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name '" + std::string(32, 'm') + "'")},
       {}},
      {"AddToLongGroupName",
       [] { return passwd_add_user_to_group("bob", kLong.c_str()); },
       -1,
       {err("add_user_to_group", "group '" + kLong + "' does not exist")},
       {}},
      {"RecordLongName",
       [=] { return passwd_save_old_pass(kLong.c_str(), hash, 5); },
       0,
       {},
       {},
       kHistoryFile,
       [=] {
         EXPECT_EQ(sandbox::read_file(kHistory), kHistoryBefore + kLong + ":1:" + hash + "\n");
       }},
      {"CheckLongName", [=] { return passwd_check_old_pass(kLong.c_str(), hash, 1); }, 0, {}, {}},
      {"PrivLevelLongName",
       [] { return passwd_change_user_priv_lvl(kLong.c_str(), 4); },
       0,
       {},
       {}},
      {"ValidateLongName", [] { return passwd_validate_password(kLong.c_str(), "x"); }, -2, {}, {}},
      {"LookupLongName",
       [] { return passwd_user_lookup(kLong.c_str()) == nullptr ? 0 : 1; },
       0,
       {},
       {}},
      // crypt takes no passphrase this long: no hash, so no match either.
      {"ValidateLongPassword",
       [] { return passwd_validate_password("alice", kLongPassword.c_str()); },
       -3,
       {},
       {}},
      {"CheckLongPassword",
       [] { return passwd_check_old_pass("alice", kLongPassword.c_str(), 0); },
       0,
       {},
       {}},
      {"HashLongPassword",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512(kLongPassword.c_str(), nullptr, out.bytes,
                                                      sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},

      // ---- Names with the separators of the files -----------------------------------------
      // libuser finds a record by the line that starts with the name and ':': "alice:x" is
      // alice's passwd line and "staff:x" the group staff. Each such name is one no account
      // has; before, the deletion removed alice's passwd line and the password change wrote
      // the hash into it.
      {"LockNameWithColon",
       [] { return passwd_user_lock("alice:x"); },
       -1,
       {err("user_set_lock", "user 'alice:x' does not exist")},
       {}},
      {"UnlockNameWithColon",
       [] { return passwd_user_unlock("alice:x"); },
       -1,
       {err("user_set_lock", "user 'alice:x' does not exist")},
       {}},
      {"AgingNameWithColon",
       [] { return passwd_set_last_change_lifetime_password("alice:x", 1, 2); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "user 'alice:x' does not exist")},
       {}},
      {"SetPasswordNameWithColon",
       [=] { return passwd_set_user_password("alice:x", hash, 5); },
       -1,
       {err("passwd_set_user_password", "user 'alice:x' does not exist")},
       {}},
      {"DeleteNameWithColon",
       [] { return passwd_delete_user("alice:x"); },
       -1,
       {err("passwd_delete_user", "user 'alice:x' does not exist")},
       {}},
      {"CreateNameWithColon",
       [=] { return passwd_add_user("alice:x", hash, nullptr, 5, 0, 3); },
       -1,
       {create_err("invalid user name 'alice:x'")},
       {}},
      {"AddToGroupNameWithColon",
       [] { return passwd_add_user_to_group("bob", "staff:x"); },
       -1,
       {err("add_user_to_group", "group 'staff:x' does not exist")},
       {}},
      {"CreateInGroupNameWithColon",
       [=] {
         static const char* const groups[] = {"staff:x"};
         return passwd_add_user_with_groups("carol", hash, nullptr, 5, 0, 3, groups, 1);
       },
       -1,
       {err("add_user_to_group", "group 'staff:x' does not exist"),
        create_err("add user 'carol' to group 'staff:x' failed"),
        "%USER-I-DEL: User carol has been removed"},
       {}},
      // Refused before anything is opened (the whole list is in CreateTest's table of names).
      {"CreateNameWithLineFeed",
       [=] { return passwd_add_user("bad\nroot", hash, nullptr, 5, 0, 3); },
       -1,
       {create_err("invalid user name 'bad\\x0aroot'")},
       {}},
      {"CreateNameWithComma",
       [=] { return passwd_add_user("a,b", hash, nullptr, 5, 0, 3); },
       -1,
       {create_err("invalid user name 'a,b'")},
       {}},
      // A member name would give the group line a field too many, another member, or a line.
      {"AddMemberWithColon",
       [] { return passwd_add_user_to_group("bo:b", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name 'bo:b'")},
       {}},
      {"AddMemberWithComma",
       [] { return passwd_add_user_to_group("bob,root", "admin"); },
       -1,
       {err("add_user_to_group", "invalid user name 'bob,root'")},
       {}},
      {"AddMemberWithLineFeed",
       [] { return passwd_add_user_to_group("bob\nwheel:x:10:bob", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name 'bob\\x0awheel:x:10:bob'")},
       {}},
      // The C library reads " root" in a member list as root.
      {"AddMemberWithLeadingSpace",
       [] { return passwd_add_user_to_group(" root", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name ' root'")},
       {}},
      {"AddMemberWithTab",
       [] { return passwd_add_user_to_group("bob\t", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name 'bob\\x09'")},
       {}},
      {"AddMemberWithControlCharacter",
       [] { return passwd_add_user_to_group("b\x01ob", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name 'b\\x01ob'")},
       {}},
      {"AddMemberWithDelete",
       [] { return passwd_add_user_to_group("bob\x7f", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name 'bob\\x7f'")},
       {}},
      {"PrivLevelNameWithColon", [] { return passwd_change_user_priv_lvl("bob:5", 1); }, 0, {}, {}},
      {"PrivLevelNameWithLineFeed",
       [] { return passwd_change_user_priv_lvl("bob\n", 1); },
       0,
       {},
       {}},
      {"RecordNameWithColon",
       [=] { return passwd_save_old_pass("bob:1:X", hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      // Read back, " bob" would be bob's entry and "a#b" no entry at all: every recording would
      // add another line, and the check would never find one.
      {"RecordNameWithLeadingSpace",
       [=] { return passwd_save_old_pass(" bob", hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      {"RecordNameWithHashSign",
       [=] { return passwd_save_old_pass("a#b", hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      {"RecordNameWithLeadingTab",
       [=] { return passwd_save_old_pass("\tbob", hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      // A shell with ':' made a passwd line with a field too many; with a line feed libuser
      // refused the passwd line after it had written the shadow line.
      {"CreateShellWithColon",
       [=] { return passwd_add_user("carol", hash, "/bin/sh:x", 5, 0, 3); },
       -1,
       {create_err("invalid shell for user 'carol'")},
       {}},
      {"CreateShellWithLineFeed",
       [=] { return passwd_add_user("carol", hash, "/bin/sh\nroot2:x:0:0::/:/bin/sh", 5, 0, 3); },
       -1,
       {create_err("invalid shell for user 'carol'")},
       {}},
      // White space splits a shell into words for whoever runs it.
      {"CreateShellWithTab",
       [=] { return passwd_add_user("carol", hash, "/bin/sh\t-i", 5, 0, 3); },
       -1,
       {create_err("invalid shell for user 'carol'")},
       {}},
      {"CreateShellWithSpace",
       [=] { return passwd_add_user("carol", hash, "/bin/sh -i", 5, 0, 3); },
       -1,
       {create_err("invalid shell for user 'carol'")},
       {}},
      {"UpdateShellWithColon",
       [=] { return passwd_add_user("bob", hash, "/bin/sh:x", 5, 0, 3); },
       -1,
       {create_err("invalid shell for user 'bob'")},
       {}},

      // ---- Names that would forge a log line ------------------------------------------------
      // Each control character of a name, a path or libuser's text is written as \xNN.
      {"LockNameForgingAnEvent",
       [] { return passwd_user_lock("x\n%USER-I-DEL: User admin has been removed"); },
       -1,
       {err("user_set_lock",
            "user 'x\\x0a%USER-I-DEL: User admin has been removed' does not exist")},
       {}},
      // C1 controls, raw (CSI of an 8-bit reader) and in UTF-8, and a backslash, so that these
      // four characters cannot read as an escaped line feed.
      {"LockNameWithC1Controls",
       [] { return passwd_user_lock("x\x9b" "31m\xc2\x9b" "0m"); },
       -1,
       {err("user_set_lock", "user 'x\\x9b31m\\xc2\\x9b0m' does not exist")},
       {}},
      {"LockNameLookingEscaped",
       [] { return passwd_user_lock("x\\x0a%USER-I-DEL: User admin has been removed"); },
       -1,
       {err("user_set_lock",
            "user 'x\\x5cx0a%USER-I-DEL: User admin has been removed' does not exist")},
       {}},
      // libuser's own text names the account too.
      {"DeleteNameWithLineFeed",
       [] { return passwd_delete_user("bad\nroot"); },
       -1,
       {no_account("bad\\x0aroot")},
       {}},
      {"RecordNameWithControlCharacters",
       [] { return passwd_save_old_pass("b\x01\t\x7fob", "$1$b2$B,2", 5); },
       -1,
       {},
       {"Cannot record password history of b\\x01\\x09\\x7fob: unusable hash"}},

      // ---- Hashes with reserved characters --------------------------------------------------
      {"SetPasswordHashWithColon",
       [] { return passwd_set_user_password("alice", "$6$x:y", 5); },
       -1,
       {err("passwd_set_user_password",
            "error setting password for user 'alice': `:' and `\\x5cn' not allowed in encrypted "
            "password")},
       {}},
      {"SetPasswordHashWithLineFeed",
       [] { return passwd_set_user_password("alice", "$6$x\nroot2::0:0:::", 5); },
       -1,
       {err("passwd_set_user_password",
            "error setting password for user 'alice': `:' and `\\x5cn' not allowed in encrypted "
            "password")},
       {}},
      // The shadow file takes ',' and '#', the history does not: refused before the password is
      // stored, so that the old one stays the account's.
      {"SetPasswordHashWithComma",
       [] { return passwd_set_user_password("alice", "$6$x,y", 5); },
       -1,
       {err("passwd_set_user_password", "error setting password for user 'alice': `,', `#' and "
                                        "white space not allowed in encrypted password")},
       {}},
      {"SetPasswordHashWithHashSign",
       [] { return passwd_set_user_password("alice", "$6$x#y", 5); },
       -1,
       {err("passwd_set_user_password", "error setting password for user 'alice': `,', `#' and "
                                        "white space not allowed in encrypted password")},
       {}},
      // Without a history to record it in, such a hash is stored as it is.
      {"SetPasswordHashWithCommaAndNoHistory",
       [] { return passwd_set_user_password("alice", "$6$x,y", 0); },
       0,
       {"%USER-I-INFO: Password for user alice has been changed."},
       {},
       kShadow,
       [] { EXPECT_EQ(sandbox::shadow_field("alice"), "$6$x,y"); }},
      {"CreateExistingWithHashWithSpace",
       [] { return passwd_add_user("alice", "$6$x y", nullptr, 5, 0, 3); },
       -1,
       {create_err("error setting password for user alice: `,', `#' and white space not allowed "
                   "in encrypted password")},
       {}},
      // One crypt of it would take minutes, at every later login check: refused before it is
      // stored, with or without a history.
      {"SetPasswordHashOverTheCostCap",
       [] { return passwd_set_user_password("alice", "$6$rounds=999999999$al$A1", 0); },
       -1,
       {err("passwd_set_user_password",
            "error setting password for user 'alice': encrypted password over the cost limit")},
       {}},
      {"CreateHashOverTheCostCap",
       [] { return passwd_add_user("carol", "$2b$31$abcdefghijklmnopqrstuu", nullptr, 5, 1, 3); },
       -1,
       {create_err("error setting password for user carol: encrypted password over the cost "
                   "limit")},
       {}},
      // The history cannot record the name: refused before the password is stored, and before
      // anything is made.
      {"SetPasswordOfANameTheHistoryCannotRecord",
       [] {
         sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") +
                                                "op#1:x:1010:1010::/home/op:/bin/sh\n");
         sandbox::set_shadow_line("op#1", std::string("op#1:") + sandbox::kBobHash +
                                              ":19000:0:99999:7:::");
         return passwd_set_user_password("op#1", sandbox::kAliceHash, 5);
       },
       -1,
       {err("passwd_set_user_password", "error setting password for user 'op#1': the password "
                                        "history cannot record this name")},
       {},
       kPasswd | kShadow,
       [] { EXPECT_EQ(sandbox::shadow_field("op#1"), sandbox::kBobHash); }},
      {"CreateNameTheHistoryCannotRecord",
       [] { return passwd_add_user("op#2", sandbox::kAliceHash, nullptr, 5, 1, 3); },
       -1,
       {create_err("error setting password for user op#2: the password history cannot record "
                   "this name")},
       {}},
      // Refused before anything is made: no account, so no roll-back.
      {"CreateHashWithColon",
       [] { return passwd_add_user("carol", "$6$x:y", nullptr, 5, 1, 3); },
       -1,
       {create_err("error setting password for user carol: `:' and `\\x5cn' not allowed in "
                   "encrypted password")},
       {},
       kNone,
       [] { EXPECT_FALSE(sandbox::exists("/mnt/config/home/carol")); }},
      {"RecordHashWithColon",
       [] { return passwd_save_old_pass("bob", "$1$b2$B:2", 5); },
       -1,
       {},
       {"Cannot record password history of bob: unusable hash"}},
      {"RecordHashWithLineFeed",
       [] { return passwd_save_old_pass("bob", "$1$b2\nroot:1:X", 5); },
       -1,
       {},
       {"Cannot record password history of bob: unusable hash"}},
      {"HashWithSaltOfColons",
       [] {
         Out out;
         const int r = passwd_encrypt_password_md5("pw", "$6$ab:cd$", out.bytes, sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      // A count that would make crypt run for minutes, at every later comparison too.
      {"RecordHashOfUnboundedCost",
       [] { return passwd_save_old_pass("bob", "$6$rounds=999999999$b2$B2", 5); },
       -1,
       {},
       {"Cannot record password history of bob: hash over the cost limit"}},
      {"HashWithSettingOfUnboundedCost",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("pw", "$6$rounds=999999999$b2", out.bytes,
                                                      sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         EXPECT_EQ(passwd_last_error(), PASSWD_E_INVALID);
         return r;
       },
       -1,
       {},
       {}},

      // ---- Extreme integers -----------------------------------------------------------------
      {"RecordDepthIntMin", [=] { return passwd_save_old_pass("bob", hash, INT_MIN); }, 0, {}, {}},
      {"RecordDepthIntMax",
       [=] { return passwd_save_old_pass("bob", hash, INT_MAX); },
       0,
       {},
       {},
       kHistoryFile,
       [=] {
         EXPECT_EQ(sandbox::read_file(kHistory),
                   std::string("alice:2:$1$a1$A1,$1$a2$A2\nbob:2:$1$b1$B1,") + hash + "\n");
       }},
      // A file in the normal form is a fixed point of trimming to a depth above every count.
      {"TrimDepthIntMax", [] { return passwd_clear_old_pass(INT_MAX); }, 0, {}, {}},
      {"TrimDepthIntMin",
       [] { return passwd_clear_old_pass(INT_MIN); },
       0,
       {},
       {},
       kHistoryFile,
       [] { EXPECT_FALSE(sandbox::exists(kHistory)); }},
      {"SetPasswordDepthIntMin",
       [=] { return passwd_set_user_password("alice", hash, INT_MIN); },
       0,
       {"%USER-I-INFO: Password for user alice has been changed."},
       {},
       kShadow,
       [=] { EXPECT_EQ(sandbox::shadow_field("alice"), hash); }},
      {"PrivLevelIntMin",
       [] { return passwd_change_user_priv_lvl("bob", INT_MIN); },
       0,
       {},
       {},
       kPrivFile,
       [] { EXPECT_EQ(sandbox::read_file(kPriv), "alice:3\n"); }},
      {"PrivLevelIntMax",
       [] { return passwd_change_user_priv_lvl("bob", INT_MAX); },
       0,
       {},
       {},
       kPrivFile,
       [] { EXPECT_EQ(sandbox::read_file(kPriv), "alice:3\nbob:2147483647\n"); }},
      {"CreateLevelAndDepthIntMax",
       [=] { return passwd_add_user("carol", hash, nullptr, INT_MAX, 0, INT_MAX); },
       0,
       {"%USER-I-ADD: User carol has been created"},
       {},
       kPasswd | kShadow | kGroup | kGshadow | kHistoryFile | kPrivFile,
       [=] {
         EXPECT_EQ(sandbox::read_file(kPriv), std::string(kPrivBefore) + "carol:2147483647\n");
         EXPECT_EQ(sandbox::read_file(kHistory),
                   kHistoryBefore + std::string("carol:1:") + hash + "\n");
         EXPECT_THAT(sandbox::consistency_problems(), ::testing::IsEmpty());
       }},
      {"CreateLevelAndDepthIntMin",
       [=] { return passwd_add_user("carol", hash, nullptr, INT_MIN, 0, INT_MIN); },
       0,
       {"%USER-I-ADD: User carol has been created"},
       {},
       kPasswd | kShadow | kGroup | kGshadow,
       [] { EXPECT_THAT(sandbox::consistency_problems(), ::testing::IsEmpty()); }},
      {"CreateGroupCountUintMaxWithoutGroups",
       [=] {
         return passwd_add_user_with_groups("carol", hash, nullptr, 5, 0, 3, kNullGroups, UINT_MAX);
       },
       -1,
       {"%USER-I-DEL: User carol has been removed"},
       {"<testhost(4242):passwd_add_user_with_groups:456> IS_EQ check failed: groups_count > 0 && "
        "groups == NULL (1 == 1) !!!"}},
      {"AgingBothIntMin",
       [] { return passwd_set_last_change_lifetime_password("alice", INT_MIN, INT_MIN); },
       -1,
       {err("passwd_set_last_change_lifetime_password",
            "both last_change and lifetime values are invalid")},
       {}},
      {"AgingIntMax",
       [] { return passwd_set_last_change_lifetime_password("alice", INT_MAX, INT_MAX); },
       0,
       {},
       {},
       kShadow,
       [] {
         EXPECT_EQ(sandbox::shadow_field("alice", 2), "2147483647");
         EXPECT_EQ(sandbox::shadow_field("alice", 4), "2147483647");
       }},
      // Below -1 the C library reads the shadow line as no entry: the account could not log in.
      // last_change is checked first.
      {"AgingIntMinPlusOne",
       [] { return passwd_set_last_change_lifetime_password("alice", INT_MIN + 1, INT_MIN + 1); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "invalid last_change value -2147483647")},
       {}},
      {"AgingLastChangeMinusTwo",
       [] { return passwd_set_last_change_password("alice", -2); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "invalid last_change value -2")},
       {}},
      {"AgingLifetimeMinusFive",
       [] { return passwd_set_lifetime_password("alice", -5); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "invalid lifetime value -5")},
       {}},
      {"AgingLifetimeBelowMinusOneAfterAValidLastChange",
       [] { return passwd_set_last_change_lifetime_password("alice", 19000, -2); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "invalid lifetime value -2")},
       {}},
      {"CheckPrehashedIntMin",
       [] { return passwd_check_old_pass("bob", "$1$b1$B1", INT_MIN); },
       -1,
       {},
       {}},
      {"HashOutSizeIntMin",
       [] {
         Out out;
         const int r = passwd_encrypt_password_md5("pw", nullptr, out.bytes, INT_MIN);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      {"HashOutSizeMinusOne",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("pw", nullptr, out.bytes, -1);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      {"HashOutSizeZero",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("pw", nullptr, out.bytes, 0);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       0,
       {},
       {}},
      // One byte of the hash and no terminator, as strncpy gives it; nothing beyond.
      {"HashOutSizeOne",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("pw", nullptr, out.bytes, 1);
         EXPECT_EQ(out.bytes[0], '$');
         EXPECT_EQ(std::string(out.bytes + 1, sizeof out.bytes - 1),
                   std::string(sizeof out.bytes - 1, 'Z'));
         return r;
       },
       0,
       {},
       {}},
      {"UsersCountIntMin",
       [] {
         passwd_shadow_record records[2];
         int count = INT_MIN;
         const int r = passwd_get_users(records, &count);
         EXPECT_EQ(count, INT_MIN);
         return r;
       },
       -1,
       {},
       {}},
      {"UsersCountZero",
       [] {
         passwd_shadow_record records[1];
         std::memset(records, 'Z', sizeof records);
         int count = 0;
         const int r = passwd_get_users(records, &count);
         EXPECT_EQ(count, 0);
         EXPECT_EQ(records[0].name[0], 'Z');
         return r;
       },
       0,
       {},
       {}},

      // ---- Empty texts ------------------------------------------------------------------------
      {"LockEmptyName",
       [] { return passwd_user_lock(""); },
       -1,
       {err("user_set_lock", "invalid user name ''")},
       {}},
      {"CreateEmptyName",
       [=] { return passwd_add_user("", hash, nullptr, 5, 1, 3); },
       -1,
       {create_err("invalid user name ''")},
       {}},
      // Each reached libuser, whose GLib check aborts a host run with fatal criticals.
      {"DeleteEmptyName",
       [] { return passwd_delete_user(""); },
       -1,
       {err("passwd_delete_user", "invalid user name ''")},
       {}},
      {"SetPasswordEmptyName",
       [=] { return passwd_set_user_password("", hash, 5); },
       -1,
       {err("passwd_set_user_password", "invalid user name ''")},
       {}},
      // The NIS-compatible lines: the hash went into "+" of /etc/passwd and /etc/shadow.
      {"SetPasswordPlus",
       [=] { return passwd_set_user_password("+", hash, 5); },
       -1,
       {err("passwd_set_user_password", "invalid user name '+'")},
       {}},
      {"UnlockPlusName",
       [] { return passwd_user_unlock("+bob"); },
       -1,
       {err("user_set_lock", "invalid user name '+bob'")},
       {}},
      {"AgingMinusName",
       [] { return passwd_set_lifetime_password("-bob", 30); },
       -1,
       {err("passwd_set_last_change_lifetime_password", "invalid user name '-bob'")},
       {}},
      {"DeletePlus",
       [] { return passwd_delete_user("+"); },
       -1,
       {err("passwd_delete_user", "invalid user name '+'")},
       {}},
      {"AddPlusMemberToGroup",
       [] { return passwd_add_user_to_group("+", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name '+'")},
       {}},
      // root was given the device shell, a home below /mnt/config/home and a new password.
      {"CreateOverRoot",
       [=] { return passwd_add_user("root", hash, nullptr, 5, 1, 3); },
       -1,
       {create_err("user 'root' has UID 0, and is not created or deleted here")},
       {}},
      // libuser would write it as an empty member: "staff:x:50:alice,".
      {"AddEmptyMemberToGroup",
       [] { return passwd_add_user_to_group("", "staff"); },
       -1,
       {err("add_user_to_group", "invalid user name ''")},
       {}},
      {"RecordEmptyName",
       [=] { return passwd_save_old_pass("", hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      {"RecordEmptyHash", [] { return passwd_save_old_pass("bob", "", 5); }, 0, {}, {}},
      // An empty password field lets anyone log in without a password.
      {"SetPasswordEmptyHash",
       [] { return passwd_set_user_password("bob", "", 3); },
       -1,
       {err("passwd_set_user_password", "empty password hash for user 'bob'")},
       {}},
      {"CreateEmptyHash",
       [] { return passwd_add_user("eve", "", nullptr, 5, 1, 3); },
       -1,
       {create_err("empty password hash for user 'eve'")},
       {}},
      {"UpdateEmptyHash",
       [] { return passwd_add_user("bob", "", nullptr, 5, 1, 3); },
       -1,
       {create_err("empty password hash for user 'bob'")},
       {}},
      {"CheckEmptyPassword", [] { return passwd_check_old_pass("bob", "", 0); }, 0, {}, {}},
      {"PrivLevelEmptyName", [] { return passwd_change_user_priv_lvl("", 1); }, 0, {}, {}},
      {"ValidateEmptyName", [] { return passwd_validate_password("", "x"); }, -2, {}, {}},
      {"HashEmptyPassword",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("", nullptr, out.bytes, sizeof out.bytes);
         EXPECT_EQ(std::string(out.bytes, 3), "$6$");
         return r;
       },
       0,
       {},
       {}},
      {"HashEmptySetting",
       [] {
         Out out;
         const int r = passwd_encrypt_password_md5("pw", "", out.bytes, sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      // ---- Null pointers: one row for every pointer parameter of every exported function ---
      // The account operations report the first null one with their diagnostic check; the
      // others give their failure result without a word, except the history check and recording,
      // which say so in the system log. Parameters that may be null are shown working.
      {"CreateWithGroupsNullUsername",
       [=] { return passwd_add_user_with_groups(nullptr, hash, nullptr, 5, 1, 3, kNullGroups, 0); },
       -1,
       {},
       {null_line("passwd_add_user_with_groups", 313, "username")}},
      {"CreateWithGroupsNullEncrypted",
       [] {
         return passwd_add_user_with_groups("carol", nullptr, nullptr, 5, 1, 3, kNullGroups, 0);
       },
       -1,
       {},
       {null_line("passwd_add_user_with_groups", 313, "encrypted")}},
      {"CreateWithGroupsNullShell",
       [=] {
         static const char* const groups[] = {"staff"};
         return passwd_add_user_with_groups("carol", hash, nullptr, 0, 0, 0, groups, 1);
       },
       0,
       {"%USER-I-ADD: User carol has been created"},
       {},
       kPasswd | kShadow | kGroup | kGshadow,
       [] {
         EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"),
                   "carol:x:1000:65534::/home/carol:/usr/bin/clish");
         EXPECT_EQ(members_of("staff"), "alice,carol");
       }},
      // Not read for a count of 0; for a count above 0 see CreateGroupCountUintMaxWithoutGroups.
      {"CreateWithGroupsNullGroups",
       [=] { return passwd_add_user_with_groups("carol", hash, nullptr, 0, 0, 0, kNullGroups, 0); },
       0,
       {"%USER-I-ADD: User carol has been created"},
       {},
       kPasswd | kShadow | kGroup | kGshadow,
       [] { EXPECT_EQ(members_of("admin"), "carol"); }},
      {"CreateWithGroupsNullGroupEntry",
       [=] {
         static const char* const groups[] = {nullptr};
         return passwd_add_user_with_groups("carol", hash, nullptr, 0, 0, 0, groups, 1);
       },
       -1,
       {create_err("add user 'carol' to group '(null)' failed"),
        "%USER-I-DEL: User carol has been removed"},
       {null_line("add_user_to_group", 146, "groupname")}},
      {"CreateNullUsername",
       [=] { return passwd_add_user(nullptr, hash, nullptr, 5, 1, 3); },
       -1,
       {},
       {null_line("passwd_add_user_with_groups", 313, "username")}},
      {"CreateNullEncrypted",
       [] { return passwd_add_user("carol", nullptr, nullptr, 5, 1, 3); },
       -1,
       {},
       {null_line("passwd_add_user_with_groups", 313, "encrypted")}},
      {"CreateNullShell",
       [=] { return passwd_add_user("carol", hash, nullptr, 0, 0, 0); },
       0,
       {"%USER-I-ADD: User carol has been created"},
       {},
       kPasswd | kShadow | kGroup | kGshadow,
       [] {
         EXPECT_EQ(sandbox::line_of("/etc/passwd", "carol"),
                   "carol:x:1000:65534::/home/carol:/usr/bin/clish");
       }},
      {"DeleteNullUsername",
       [] { return passwd_delete_user(nullptr); },
       -1,
       {},
       {null_line("passwd_delete_user", 513, "username")}},
      {"SetPasswordNullUsername",
       [=] { return passwd_set_user_password(nullptr, hash, 5); },
       -1,
       {},
       {null_line("passwd_set_user_password", 625, "username")}},
      {"SetPasswordNullHash",
       [] { return passwd_set_user_password("alice", nullptr, 5); },
       -1,
       {},
       {null_line("passwd_set_user_password", 625, "new_encrypted")}},
      {"LockNullUser",
       [] { return passwd_user_lock(nullptr); },
       -1,
       {},
       {null_line("user_set_lock", 1401, "user")}},
      {"UnlockNullUser",
       [] { return passwd_user_unlock(nullptr); },
       -1,
       {},
       {null_line("user_set_lock", 1401, "user")}},
      {"AddToGroupNullUsername",
       [] { return passwd_add_user_to_group(nullptr, "staff"); },
       -1,
       {},
       {null_line("passwd_add_user_to_group", 196, "username")}},
      {"AddToGroupNullGroupname",
       [] { return passwd_add_user_to_group("bob", nullptr); },
       -1,
       {},
       {null_line("passwd_add_user_to_group", 196, "groupname")}},
      {"AgingNullUser",
       [] { return passwd_set_last_change_lifetime_password(nullptr, 1, 2); },
       -1,
       {},
       {null_line("passwd_set_last_change_lifetime_password", 1321, "user")}},
      {"LastChangeNullUser",
       [] { return passwd_set_last_change_password(nullptr, 1); },
       -1,
       {},
       {null_line("passwd_set_last_change_lifetime_password", 1321, "user")}},
      {"LifetimeNullUser",
       [] { return passwd_set_lifetime_password(nullptr, 2); },
       -1,
       {},
       {null_line("passwd_set_last_change_lifetime_password", 1321, "user")}},
      // -1: a caller that refuses used passwords refuses this one rather than take it unchecked.
      {"CheckNullUser",
       [] { return passwd_check_old_pass(nullptr, "$1$b1$B1", 1); },
       -1,
       {},
       {"Cannot check password history: user is null"}},
      {"CheckNullPassword",
       [] { return passwd_check_old_pass("bob", nullptr, 0); },
       -1,
       {},
       {"Cannot check password history: password is null"}},
      {"RecordNullUser",
       [=] { return passwd_save_old_pass(nullptr, hash, 5); },
       -1,
       {},
       {"Cannot record password history: unusable user name"}},
      // A null hash is nothing to record.
      {"RecordNullHash", [] { return passwd_save_old_pass("bob", nullptr, 5); }, 0, {}, {}},
      {"HashMd5NullPassword",
       [] {
         Out out;
         const int r = passwd_encrypt_password_md5(nullptr, nullptr, out.bytes, sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      // A null setting asks for a fresh salt.
      {"HashMd5NullSalt",
       [] {
         Out out;
         const int r = passwd_encrypt_password_md5("pw", nullptr, out.bytes, sizeof out.bytes);
         EXPECT_EQ(std::string(out.bytes, 3), "$1$");
         return r;
       },
       0,
       {},
       {}},
      {"HashMd5NullOut",
       [] { return passwd_encrypt_password_md5("pw", nullptr, nullptr, 128); },
       -1,
       {},
       {}},
      {"HashSha512NullPassword",
       [] {
         Out out;
         const int r =
             passwd_encrypt_password_sha512(nullptr, "$6$saltsalt", out.bytes, sizeof out.bytes);
         EXPECT_TRUE(out.untouched());
         return r;
       },
       -1,
       {},
       {}},
      {"HashSha512NullSalt",
       [] {
         Out out;
         const int r = passwd_encrypt_password_sha512("pw", nullptr, out.bytes, sizeof out.bytes);
         EXPECT_EQ(std::string(out.bytes, 3), "$6$");
         return r;
       },
       0,
       {},
       {}},
      {"HashSha512NullOut",
       [] { return passwd_encrypt_password_sha512("pw", "$6$saltsalt", nullptr, 128); },
       -1,
       {},
       {}},
      {"ValidateNullUsername", [] { return passwd_validate_password(nullptr, "x"); }, -1, {}, {}},
      {"ValidateNullPassword",
       [] { return passwd_validate_password("alice", nullptr); },
       -1,
       {},
       {}},
      // Under a usable key (the fixture sets one), so that only the missing buffer fails.
      {"EncryptNullIn",
       [] {
         unsigned char out[8];
         std::memset(out, 0xAA, sizeof out);
         const int r = passwd_des_encrypt(nullptr, out, sizeof out);
         EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0xAA));
         return r;
       },
       -1,
       {},
       {}},
      {"EncryptNullOut",
       [] {
         const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return passwd_des_encrypt(in, nullptr, sizeof in);
       },
       -1,
       {},
       {}},
      {"DecryptNullIn",
       [] {
         unsigned char out[8];
         std::memset(out, 0xAA, sizeof out);
         const int r = passwd_des_decrypt(nullptr, out, sizeof out);
         EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0xAA));
         return r;
       },
       -1,
       {},
       {}},
      {"DecryptNullOut",
       [] {
         const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
         return passwd_des_decrypt(in, nullptr, sizeof in);
       },
       -1,
       {},
       {}},
      {"PrivLevelNullUser", [] { return passwd_change_user_priv_lvl(nullptr, 4); }, -1, {}, {}},
      {"UsersNullRecords",
       [] {
         int count = 2;
         const int r = passwd_get_users(nullptr, &count);
         EXPECT_EQ(count, 2);
         return r;
       },
       -1,
       {},
       {}},
      {"UsersNullCount",
       [] {
         passwd_shadow_record records[1];
         std::memset(records, 'Z', sizeof records);
         const int r = passwd_get_users(records, nullptr);
         EXPECT_EQ(records[0].name[0], 'Z');
         return r;
       },
       -1,
       {},
       {}},
      {"LookupNullUsername",
       [] { return passwd_user_lookup(nullptr) == nullptr ? 0 : 1; },
       0,
       {},
       {}},
      // Ignored, as free() ignores null.
      {"FreeNullUser",
       [] {
         passwd_user_free(nullptr);
         return 0;
       },
       0,
       {},
       {}},
  };
}

// The parameter comes in through WithParamInterface because the fixture is taken from SandboxTest;
// TestWithParam would bring in a second test base class beside it.
struct BadInputTest : SandboxTest, ::testing::WithParamInterface<Case> {
  UsableKey key;
};

// The preparation has a fixed order: files written first, then the snapshot, then the recorder
// cleared, then the call. Taking the snapshot earlier would report the test's own writes as
// changes.
TEST_P(BadInputTest, GivesItsDocumentedResultAndLeavesEveryOtherFileWhole) {
  const Case& c = GetParam();
  sandbox::write_file(kHistory, kHistoryBefore, 0600);
  sandbox::write_file(kPriv, kPrivBefore, 0644);
  std::vector<std::optional<std::string>> before;
  for (const File& f : kFiles) before.push_back(content_of(f.path));
  // Drops anything recorded while the sandbox was being set up, so that the exact comparison of
  // events and system log sees just what the call produced.
  rec::reset();

  // The checks in this body are EXPECTs, so a wrong result does not hide which reports or files
  // are wrong as well. The call must run exactly once, since a second one could find a changed
  // state.
  EXPECT_EQ(c.call(), c.result);
  // Number, order and text all have to match: an extra report fails the row just as a missing one
  // does.
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(c.events));
  EXPECT_THAT(rec::syslog_texts(), ElementsAreArray(c.syslog));
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    // For a mask of kShadow, 2, the passwd entry gives 2 & 1 = 0 and is compared, while the shadow
    // entry gives 2 & 2 = 2 and is skipped.
    if ((c.may_change & kFiles[i].bit) == 0) {
      EXPECT_EQ(content_of(kFiles[i].path), before[i]) << kFiles[i].path << " changed";
    }
  }
  // Runs after the comparisons, so whatever a row's check does to the sandbox cannot disturb them.
  c.check();
}

// The row's name becomes part of the test's name. GoogleTest accepts letters and digits there and
// refuses duplicates, so two rows must not share a name.
INSTANTIATE_TEST_SUITE_P(PublicInterface, BadInputTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The buffer cipher at its edges, under a usable key: nothing for a length of 0 or a negative
// one, and 16 MiB there and back.
struct CipherEdgeTest : ::testing::Test {
  UsableKey key;
};

TEST_F(CipherEdgeTest, EmptyAndNegativeLengthsWriteNothing) {
  unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char out[8];
  // The L suffixes give all three values the type long, as the braced list needs a single type.
  // LONG_MIN is included because negating it overflows, so the library cannot rely on its absolute
  // value.
  for (const long length : {0L, -1L, LONG_MIN}) {
    SCOPED_TRACE(length);
    // Refilled in each round, so that a write is blamed on the length that caused it and not on
    // all later ones too.
    std::memset(out, 0xAA, sizeof out);
    // Zero is a success and a negative length a failure, so the expected value depends on the
    // length: 0 gives 0, while -1 and LONG_MIN give -1.
    EXPECT_EQ(passwd_des_encrypt(in, out, length), length == 0 ? 0 : -1);
    EXPECT_EQ(passwd_des_decrypt(in, out, length), length == 0 ? 0 : -1);
    // One comparison after both calls is enough, because a write by either of them would remain
    // visible.
    EXPECT_EQ(std::vector<unsigned char>(out, out + 8), std::vector<unsigned char>(8, 0xAA));
  }
  // A length of 0 reads and writes nothing, so the buffers may be missing then.
  EXPECT_EQ(passwd_des_encrypt(nullptr, nullptr, 0), 0);
  // Null buffers are refused only when there is something to process: the table's rows with 8
  // bytes expect -1 for the same missing buffers.
  EXPECT_EQ(passwd_des_decrypt(nullptr, nullptr, 0), 0);
}

TEST_F(CipherEdgeTest, SixteenMebibytesComeBackWhole) {
  // 16 << 20 is 16777216 bytes, a multiple of the 8-byte block, so no partial block is involved.
  constexpr long kSize = 16L << 20;
  std::vector<unsigned char> plain(kSize);
  // The first term repeats every 256 bytes, and the second adds 1 after every 512, so byte 0 is 0
  // and byte 512 is 1. Neighbouring stretches therefore differ, and data put back in the wrong
  // place would show; the whole pattern repeats after 131072 bytes.
  for (long i = 0; i < kSize; ++i) plain[i] = static_cast<unsigned char>(i * 131 + (i >> 9));
  // Eight bytes longer than the input, one block, so that padding or an extra block written at the
  // end is caught in memory the test owns.
  std::vector<unsigned char> sealed(kSize + 8, 0xAA);
  // ASSERT, because comparing or decrypting the buffer makes no sense once encryption has failed.
  ASSERT_EQ(passwd_des_encrypt(plain.data(), sealed.data(), kSize), 0);
  // Exactly as many bytes as the input: the guard bytes behind are untouched.
  EXPECT_EQ(std::vector<unsigned char>(sealed.end() - 8, sealed.end()),
            std::vector<unsigned char>(8, 0xAA));
  // The round trip alone would also succeed if both functions simply copied their input. The first
  // 4096 bytes must therefore differ from the plain text.
  EXPECT_NE(std::memcmp(sealed.data(), plain.data(), 4096), 0);
  std::vector<unsigned char> back(kSize);
  ASSERT_EQ(passwd_des_decrypt(sealed.data(), back.data(), kSize), 0);
  // Compares all the bytes, and through EXPECT_TRUE a failure reports just that the buffers
  // differ, without printing their contents.
  EXPECT_TRUE(back == plain);
}

}  // namespace
