// SPDX-License-Identifier: LGPL-2.1-or-later
// The reason of every failure of every exported function: one row per failure row of
// docs/errors.md, made by an input, a state of the files or an injected fault, with the result,
// the events and system-log lines the call gives (as they were before the reasons existed) and
// the code passwd_last_error() gives for it. Besides the rows: threads failing differently at
// once each read their own reason, a success after a failure reads PASSWD_E_NONE, and every code
// has its own text.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto_faults.hpp"
#include "fixture.hpp"
#include "history_faults.hpp"
#include "libpasswd.h"
#include "process_as.hpp"
#include "reasons.hpp"
#include "sandbox.hpp"
#include "shadow_lock.hpp"

using ::testing::ElementsAreArray;

namespace {

using sandbox::kHistory;
using sandbox::kHistoryFolder;
using sandbox::kPriv;

// Builds the whole text of an error event, which the rows compare in full, spaces and quotes
// included. err(kDelete, "invalid user name '-bob'") gives "%USER-E-ERR: <passwd_delete_user>
// invalid user name '-bob'".
std::string err(const std::string& function, const std::string& text) {
  return "%USER-E-ERR: <" + function + "> " + text;
}
// Builds the system-log line for a null argument. `site` is the number the library prints after
// the function's name, and it is compared too: null_line(kDelete, 513, "username") gives
// "<testhost(4242):passwd_delete_user:513> PTR_IS_NULL: username". A library that prints another
// number there fails the row, so the numbers in the table must move with it.
std::string null_line(const std::string& function, int site, const std::string& name) {
  return "<testhost(4242):" + function + ":" + std::to_string(site) + "> PTR_IS_NULL: " + name;
}
// These are the names the library prints in its reports, which often differ from the function a
// row calls: passwd_add_user reports as kCreate, passwd_user_lock and passwd_user_unlock both as
// kLock, passwd_set_lifetime_password as kAging. A join reports as kJoin, except that
// JoinNullGroup expects the name passwd_add_user_to_group.
const std::string kCreate = "passwd_add_user_with_groups";
const std::string kDelete = "passwd_delete_user";
const std::string kPassword = "passwd_set_user_password";
const std::string kLock = "user_set_lock";
const std::string kAging = "passwd_set_last_change_lifetime_password";
const std::string kJoin = "add_user_to_group";
// The event of a creation that is rolled back. Rows that fail once the account has been added
// expect it last; rows refused before the add must not have it, and CreateLevelFileUnreadable
// lacks it because there the roll-back fails as well.
const std::string kCarolRemoved = "%USER-I-DEL: User carol has been removed";

// A row: `setup` runs before the records are cleared, `call` makes the call and gives its
// result; passwd_last_error() is read right after it.
struct Row {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores, as GoogleTest demands of parameter names.
  const char* name;
  // May call the library itself, to make a user or a history: the events such calls leave are
  // dropped before the row's own call. Faults have to go through arm(), or through crypto_faults
  // for those it makes.
  std::function<void()> setup;
  std::function<int()> call;
  // Not just 0 or -1: listing fails with -2, and verification gives 1 for a match, 0 for none, -2
  // without an entry and -3 for a locked account.
  int result;
  // Checked apart from the result, since the two do not follow from each other.
  // CheckHistoryCannotBeOpened returns 0 and still has the reason PASSWD_E_HISTORY_FILE, while
  // VerifyNoMatch returns 0 with PASSWD_E_NONE.
  passwd_error reason;
  // The complete list in the order of the calls, not a selection: an empty list demands that the
  // call gives no event at all. "{pid}" may stand for a number known only when the row runs.
  std::vector<std::string> events;
  // Matched as strictly as the events: each line, in order, with nothing left over.
  std::vector<std::string> syslog;
  // GoogleTest finds this friend through the type of its argument and prints the row's name in
  // failures; without it the row would be shown as raw bytes.
  friend void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
};

// The setup of rows that need none. The test calls `setup` without asking whether it is set, and
// an empty std::function would throw std::bad_function_call.
void nothing() {}

// Faults that setups arm: the records are cleared after the setup, so they are armed then.
std::vector<std::pair<std::string, rec::Fault>> g_faults;
// Only queues the fault; arm_pending() hands it to the recorder. The key is a bare function name
// or one with its path, such as "fsync(/etc)", which limits the fault to that file or folder. Rows
// that expect a certain errno text give the code, as EXDEV for "Invalid cross-device link".
void arm(const std::string& function, rec::Fault fault = {}) { g_faults.emplace_back(function, fault); }
// Hands over what the setup queued, after rec::reset() and right before the call. Emptying the
// list keeps one row's faults out of the next row that runs in the same process.
void arm_pending() {
  for (const auto& [function, fault] : g_faults) rec::arm(function, fault);
  g_faults.clear();
}

// A usable DES key and IV in pk and pi, or the all-zero (weak) key.
void usable_key() {
  // Set before each row's setup, so a cipher row that expects a refusal for its length or a null
  // pointer does not meet PASSWD_E_KEY instead. Both arrays are 8 bytes, the key and block size of
  // DES, and the copies below rely on that length.
  const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
  const unsigned char iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
  std::memcpy(pk, key, 8);
  std::memcpy(pi, iv, 8);
}
// Used as a setup, which runs after usable_key(), so it has the last word for that one row; the
// next row starts from the usable key again.
void zero_key() {
  std::memset(pk, 0, 8);
  std::memset(pi, 0, 8);
}

// Replaces `path` with an empty folder: opened for reading it gives EISDIR at the first read.
void folder_in_place_of(const char* path) {
  (void)unlink(path);
  // The result of unlink() is ignored because some of these paths need not exist yet. If a file
  // could not be removed, mkdir() fails with EEXIST and is reported here. A failed ASSERT leaves
  // this helper, not the test that called it.
  ASSERT_EQ(mkdir(path, 0700), 0) << path;
}

// The full form of the call. The rows that fail at the home, the level file or the history use it;
// those that fail at the hash or the default group use create_carol_with(). The defaults mean no
// groups at all: a null list with a count of 1 is a failure of its own, CreateGroupsNullWithCount.
int create_carol(const char* const* groups = nullptr, unsigned int count = 0) {
  return passwd_add_user_with_groups("carol", sandbox::kBobHash, nullptr, 5, 1, 3, groups, count);
}
// Goes through passwd_add_user, the form without groups. Its failures are still reported under
// kCreate, so the same expected texts serve both entry points.
int create_carol_with(const char* hash) {
  return passwd_add_user("carol", hash, nullptr, 5, 0, 0);
}

// Eight records, the same number as the default of list(). A larger count must not be passed
// without enlarging the array, since the library is told the count and cannot see the array's
// size.
passwd_shadow_record g_records[8];
// The count goes in by address, so a local copy is handed over. Nothing reads it or the records
// afterwards: these rows judge the result and the reason only. ListNegativeCount passes -1 to have
// the count itself refused.
int list(int count = 8) {
  int n = count;
  return passwd_get_users(g_records, &n);
}
// A lookup as a result: 0 with a record, -1 without. The record is freed after the reason is
// read (passwd_user_free is a call of its own, which sets the reason again).
struct passwd* g_looked_up = nullptr;
// The pointer is kept in a global because a row's call can return only an int. One lookup per row:
// a second one would overwrite the pointer, and the first record would never be freed by
// end_row_helpers().
int lookup(const char* name) {
  g_looked_up = passwd_user_lookup(name);
  return g_looked_up != nullptr ? 0 : -1;
}

// A process that runs as bob (UID 1002) for as long as the row's call.
std::unique_ptr<ProcessAs> g_bob_process;
void run_as_bob() {
  g_bob_process = std::make_unique<ProcessAs>(1002);
  // This number later takes the place of "{pid}" in the event DeleteInUse expects, so a process
  // that did not start is reported here, where the cause is plain.
  ASSERT_GT(g_bob_process->pid(), 0);
}

// Another program that holds the C library's shadow lock for as long as the row's call.
std::unique_ptr<shadow_lock::Holder> g_holder;
void hold_shadow_lock() {
  g_holder = std::make_unique<shadow_lock::Holder>();
  // The lock has to be held before the row's call begins. Otherwise the call would simply get it
  // and succeed, and the PASSWD_E_BUSY rows would fail for a reason that has nothing to do with
  // the library.
  ASSERT_TRUE(g_holder->holding());
}

// The same beside a lock file of libuser's from before the boot, which may be removed only
// under the shadow lock: another writer that holds it may have just written a lock file of its
// own under that name.
void hold_shadow_lock_beside_an_old_lock_file() {
  // Dated one minute before the boot, which makes the file a leftover from an earlier run of the
  // machine. Should it not be made, the ASSERT returns before the shadow lock is taken.
  ASSERT_TRUE(shadow_lock::libuser_lock_at(shadow_lock::boot_time() - 60));
  hold_shadow_lock();
}

// After each row: what the setups started ends.
void end_row_helpers() {
  // Called from TearDown, when the row has already read its reason. Most rows looked nothing up,
  // and the pointer is then null.
  if (g_looked_up != nullptr) passwd_user_free(g_looked_up);
  // Cleared so that the next row's teardown does not free the same record a second time.
  g_looked_up = nullptr;
  // Both resets do nothing for a row that started no helper. Left alive, bob's process would turn
  // a later deletion of bob into PASSWD_E_IN_USE, and the lock holder would turn later calls into
  // PASSWD_E_BUSY.
  g_bob_process.reset();
  g_holder.reset();
}

// A list of one name that no group has; it is passed with a count of 1.
const char* const kNoSuchGroup[] = {"nosuch"};
// A list that exists but whose one entry is null. The call gets past its check of the list and
// fails at the join, which is why CreateNullGroup expects "(null)" in an event and the null line
// from kJoin.
const char* const kNullGroup[] = {nullptr};
// One character more than libuser takes, by its own message "32 > 31". Creation leaves the refusal
// to libuser, while joining a group refuses the same name itself, as "invalid user name". It lives
// as long as the program, so the pointer from c_str() stays valid in the row's call.
const std::string k32(32, 'n');

// The table, each row in the order name, setup, call, result, reason, events, system-log lines. It
// is built more than once, for the instantiation and again by EveryCodeIsTheReasonOfARow, so
// building it must have no effect on files or faults: everything of that kind belongs inside a
// lambda, which runs only when its row does.
std::vector<Row> rows() {
  // The lambdas run long after this function has returned. Those that use `bob` capture with [=],
  // which copies the pointer; a capture by reference would refer to a local that is gone.
  const char* bob = sandbox::kBobHash;
  return {
      // ---- Creation -----------------------------------------------------------------------
      {"CreateNullName", nothing, [=] { return passwd_add_user(nullptr, bob, nullptr, 5, 0, 0); },
       -1, PASSWD_E_INVALID, {}, {null_line(kCreate, 313, "username")}},
      {"CreateRefusedName", nothing, [=] { return passwd_add_user("a/b", bob, nullptr, 5, 0, 0); },
       -1, PASSWD_E_INVALID, {err(kCreate, "invalid user name 'a/b'")}, {}},
      // libuser refuses these names itself, with its own reason (a bad name): the event is the
      // refused add's.
      {"CreateNameLibuserFindsTooLong", nothing,
       [=] { return passwd_add_user(std::string(32, 'n').c_str(), bob, nullptr, 5, 0, 0); }, -1,
       PASSWD_E_INVALID, {err(kCreate, "account creation failed: name is too long (32 > 31)")}, {}},
      {"CreateNameLibuserFindsNotAscii", nothing,
       [=] { return passwd_add_user("j\xc3\xb6rg", bob, nullptr, 5, 0, 0); }, -1, PASSWD_E_INVALID,
       {err(kCreate, "account creation failed: name contains non-ASCII characters")}, {}},
      {"CreateNameLibuserFindsBadCharacter", nothing,
       [=] { return passwd_add_user("a@b", bob, nullptr, 5, 0, 0); }, -1, PASSWD_E_INVALID,
       {err(kCreate, "account creation failed: name contains invalid char `@'")}, {}},
      {"CreateAllDigitsName", nothing,
       [=] { return passwd_add_user("1001", bob, nullptr, 5, 0, 0); }, -1, PASSWD_E_INVALID,
       {err(kCreate, "invalid user name '1001'")}, {}},
      {"CreateEmptyHash", nothing, [] { return create_carol_with(""); }, -1, PASSWD_E_INVALID,
       {err(kCreate, "empty password hash for user 'carol'")}, {}},
      {"CreateShellWithSpace", nothing,
       [=] { return passwd_add_user("carol", bob, "/bin/sh -x", 5, 0, 0); }, -1, PASSWD_E_INVALID,
       {err(kCreate, "invalid shell for user 'carol'")}, {}},
      {"CreateGroupsNullWithCount", nothing, [] { return create_carol(nullptr, 1); }, -1,
       PASSWD_E_INVALID, {kCarolRemoved},
       {"<testhost(4242):passwd_add_user_with_groups:456> IS_EQ check failed: groups_count > 0 && "
        "groups == NULL (1 == 1) !!!"}},
      {"CreateNullGroup", nothing, [] { return create_carol(kNullGroup, 1); }, -1,
       PASSWD_E_INVALID, {err(kCreate, "add user 'carol' to group '(null)' failed"), kCarolRemoved},
       {null_line(kJoin, 146, "groupname")}},
      // libuser would refuse to store it: refused before anything is made, in libuser's words.
      {"CreateHashWithColon", nothing, [] { return create_carol_with("$1$a:b"); }, -1,
       PASSWD_E_INVALID,
       {err(kCreate, "error setting password for user carol: `:' and `\\x5cn' not allowed in "
                     "encrypted password")},
       {}},
      // The history cannot hold it: refused before anything is made; the hash is not logged.
      {"CreateHashWithComma", nothing, [] { return create_carol_with("$1$a,b"); }, -1,
       PASSWD_E_INVALID,
       {err(kCreate, "error setting password for user carol: `,', `#' and white space not "
                     "allowed in encrypted password")},
       {}},
      {"CreateRoot", nothing, [=] { return passwd_add_user("root", bob, nullptr, 5, 0, 0); }, -1,
       PASSWD_E_PROTECTED, {err(kCreate, "user 'root' has UID 0, and is not created or deleted here")},
       {}},
      {"CreateBesideALineOfTheNameThatIsNoEntry",
       [] { sandbox::write_file("/etc/shadow", "carol\n" + sandbox::read_file("/etc/shadow"), 0640); },
       [] { return create_carol(); }, -1, PASSWD_E_DATABASE,
       {err(kCreate, "user 'carol' has a line in /etc/shadow that is no whole entry")}, {}},
      {"CreateWithoutNogroup",
       [] {
         // Leaves root and admin and drops the group that a new account gets by default, so the
         // failure is the look-up of that group and comes before anything is added: no removal of
         // carol is expected.
         sandbox::write_file("/etc/group", "root:x:0:\nadmin:x:1000:\n");
         // Lists the same two groups as the file above, which keeps the pair consistent and the
         // missing group the one difference the call can meet.
         sandbox::write_file("/etc/gshadow", "root:*::\nadmin:!::\n", 0640);
       },
       [] { return create_carol_with(sandbox::kBobHash); }, -1, PASSWD_E_NO_GROUP,
       {err(kCreate, "error retieving default group id: unknown error")}, {}},
      {"CreateUnknownGroup", nothing, [] { return create_carol(kNoSuchGroup, 1); }, -1,
       PASSWD_E_NO_GROUP,
       {err(kJoin, "group 'nosuch' does not exist"),
        err(kCreate, "add user 'carol' to group 'nosuch' failed"), kCarolRemoved},
       {}},
      {"CreateRefusedByLibuser", [] { arm("lu_user_add"); },
       [] { return create_carol_with(sandbox::kBobHash); }, -1, PASSWD_E_DATABASE,
       {err(kCreate, "account creation failed: generic error")}, {}},
      {"CreateBaseHomeCannotBeMade", [] { sandbox::write_file("/mnt/config", ""); },
       [] { return create_carol(); }, -1, PASSWD_E_HOME,
       {err(kCreate, "error creating base homedir: Not a directory"), kCarolRemoved}, {}},
      {"CreateHomeNotGiven", [] { arm("lh_dir_chown_recursive"); },
       [] { return create_carol(); }, -1, PASSWD_E_HOME,
       {err(kCreate, "error change ownership for /mnt/config/home/carol homedir content"),
        kCarolRemoved},
       {}},
      // The stale levels of the name go once the account is added; the roll-back cannot remove
      // them either.
      {"CreateLevelFileUnreadable", [] { folder_in_place_of(kPriv); },
       [] { return create_carol(); }, -1, PASSWD_E_PRIV_FILE,
       {err(kCreate, "error removing the privilege level of user 'carol'"),
        err(kDelete, "error removing the privilege level of user 'carol'")},
       {"Cannot read /etc/users_priv_lvl: Is a directory",
        "Cannot read /etc/users_priv_lvl: Is a directory"}},
      {"CreateHistoryFolderMissing", [] { sandbox::remove_tree(kHistoryFolder); },
       [] { return create_carol(); }, -1, PASSWD_E_HISTORY_FILE,
       {err(kCreate, "error save old password for user 'carol'"), kCarolRemoved},
       {"Cannot create /mnt/net_fs/mnt/config/etc/opasswd temp file: No such file or directory"}},
      {"CreateAccountLockUnavailable", [] { folder_in_place_of("/etc/libpasswd.lock"); },
       [] { return create_carol(); }, -1, PASSWD_E_STORAGE,
       {err(kCreate, "cannot lock the account database: Is a directory")}, {}},
      {"CreateShadowLockHeldThroughout", hold_shadow_lock, [] { return create_carol(); }, -1,
       PASSWD_E_BUSY, {err(kCreate, "cannot lock the account database: Resource temporarily unavailable")},
       {}},
      {"CreateHomeNotSynced", [] { arm("fsync(/mnt/config/home)"); }, [] { return create_carol(); }, -1,
       PASSWD_E_HOME,
       {err(kCreate, "error creating /mnt/config/home/carol: Input/output error"), kCarolRemoved},
       {}},
      // libuser syncs the new passwd file before its rename, and fails.
      {"CreateAccountFileNotWritten", [] { arm("fsync(/etc/passwd+)"); },
       [] { return create_carol(); }, -1, PASSWD_E_DATABASE,
       {err(kCreate, "account creation failed: Error writing `/etc/passwd+': Input/output error")},
       {}},

      // ---- Deletion -----------------------------------------------------------------------
      {"DeleteNullName", nothing, [] { return passwd_delete_user(nullptr); }, -1,
       PASSWD_E_INVALID, {}, {null_line(kDelete, 513, "username")}},
      {"DeleteRefusedName", nothing, [] { return passwd_delete_user("-bob"); }, -1,
       PASSWD_E_INVALID, {err(kDelete, "invalid user name '-bob'")}, {}},
      {"DeleteNameWithColon", nothing, [] { return passwd_delete_user("bob:x"); }, -1,
       PASSWD_E_NO_USER, {err(kDelete, "user 'bob:x' does not exist")}, {}},
      {"DeleteNoAccount", nothing, [] { return passwd_delete_user("nosuch"); }, -1,
       PASSWD_E_NO_USER,
       {err(kDelete, "error looking up for groups of user 'nosuch': user nosuch not found")}, {}},
      {"DeleteRoot", nothing, [] { return passwd_delete_user("root"); }, -1, PASSWD_E_PROTECTED,
       {err(kDelete, "user 'root' has UID 0, and is not created or deleted here")}, {}},
      {"DeleteInUse", run_as_bob, [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_IN_USE,
       {err(kDelete, "user 'bob' is currently used by process {pid}")}, {}},
      {"DeleteGroupFilesUnreadable", [] { folder_in_place_of("/etc/gshadow"); },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_STORAGE,
       {err(kDelete, "error looking up for groups of user 'bob': Is a directory")}, {}},
      {"DeleteGroupRefused",
       [] {
         // bob has to be a member before the call, or the deletion would have no group to change
         // and would never reach the failing function.
         ASSERT_EQ(passwd_add_user_to_group("bob", "staff"), 0);
         // The join above uses lu_group_modify too, as JoinRefusedByLibuser shows. It still
         // succeeds here because arm() only queues the fault until the setup is over.
         arm("lu_group_modify");
       },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kDelete, "can't delete user 'bob' from group 'staff': generic error")}, {}},
      {"DeleteBesideALineOfTheNameThatIsNoEntry",
       [] { sandbox::write_file("/etc/shadow", "bob:x\n" + sandbox::read_file("/etc/shadow"), 0640); },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kDelete, "user 'bob' has a line in /etc/shadow that is no whole entry")}, {}},
      {"DeleteMemberInALineLibuserDoesNotReach",
       [] {
         // Adds a second line for staff at the end, listing bob, beside the one the sandbox
         // already has. The old content is read before write_file() is entered, so rewriting the
         // same path loses nothing. libuser works on the first line of a name, hence the refusal
         // instead of a deletion that leaves bob listed.
         sandbox::write_file("/etc/group", sandbox::read_file("/etc/group") + "staff:x:51:bob\n");
       },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kDelete, "can't delete user 'bob' from group 'staff': another line of the group lists "
                     "the user, which libuser does not reach")},
       {}},
      {"DeleteRefusedByLibuser", [] { arm("lu_user_delete"); },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kDelete, "user 'bob' could not be deleted: generic error")}, {}},
      // The deletion goes on past its level and its home; the account goes.
      {"DeleteLevelStays", [] { folder_in_place_of(kPriv); },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_PARTIAL,
       {err(kDelete, "error removing the privilege level of user 'bob'")},
       {"Cannot read /etc/users_priv_lvl: Is a directory"}},
      {"DeleteHomeStays",
       [] {
         // Uses the full form of creation because the row needs a home that exists;
         // create_carol_with() would not serve the purpose.
         ASSERT_EQ(create_carol(), 0);
         // Gives the home to UID 0 while carol has UID 1000. The deletion refuses to remove a home
         // that is not the user's, goes on with the account, and ends as PASSWD_E_PARTIAL instead
         // of rolling back.
         ASSERT_EQ(chown("/mnt/config/home/carol", 0, 0), 0);
       },
       [] { return passwd_delete_user("carol"); }, -1, PASSWD_E_PARTIAL,
       {err(kDelete, "error removing home directory for user 'carol': "
                     "`/mnt/config/home/carol' is not owned by UID `1000'")},
       {}},
      {"DeleteAccountLockUnavailable", [] { folder_in_place_of("/etc/libpasswd.lock"); },
       [] { return passwd_delete_user("bob"); }, -1, PASSWD_E_STORAGE,
       {err(kDelete, "cannot lock the account database: Is a directory")}, {}},

      // ---- Password change ----------------------------------------------------------------
      {"PasswordNullHash", nothing, [] { return passwd_set_user_password("bob", nullptr, 5); },
       -1, PASSWD_E_INVALID, {}, {null_line(kPassword, 625, "new_encrypted")}},
      {"PasswordEmptyHash", nothing, [] { return passwd_set_user_password("bob", "", 5); }, -1,
       PASSWD_E_INVALID, {err(kPassword, "empty password hash for user 'bob'")}, {}},
      {"PasswordRefusedName", nothing, [=] { return passwd_set_user_password("+", bob, 5); }, -1,
       PASSWD_E_INVALID, {err(kPassword, "invalid user name '+'")}, {}},
      {"PasswordNoAccount", nothing, [=] { return passwd_set_user_password("nosuch", bob, 5); },
       -1, PASSWD_E_NO_USER, {err(kPassword, "user 'nosuch' does not exist")}, {}},
      {"PasswordHashWithColon", nothing,
       [] { return passwd_set_user_password("bob", "$1$a:b", 5); }, -1, PASSWD_E_INVALID,
       {err(kPassword, "error setting password for user 'bob': `:' and `\\x5cn' not allowed in "
                       "encrypted password")},
       {}},
      {"PasswordBesideALineOfTheNameThatIsNoEntry",
       [] { sandbox::write_file("/etc/shadow", sandbox::read_file("/etc/shadow") + "bob:x\n", 0640); },
       [=] { return passwd_set_user_password("bob", bob, 5); }, -1, PASSWD_E_DATABASE,
       {err(kPassword, "user 'bob' has a line in /etc/shadow that is no whole entry")}, {}},
      {"PasswordRefusedByLibuser", [] { arm("lu_user_setpass"); },
       [=] { return passwd_set_user_password("bob", bob, 5); }, -1, PASSWD_E_DATABASE,
       {err(kPassword, "error setting password for user 'bob': generic error")}, {}},
      // The history could not take it: refused before the password is stored.
      {"PasswordHashTheHistoryRefuses", nothing,
       [] { return passwd_set_user_password("bob", "$1$a b", 5); }, -1, PASSWD_E_INVALID,
       {err(kPassword, "error setting password for user 'bob': `,', `#' and white space not "
                       "allowed in encrypted password")},
       {}},
      {"PasswordHistoryFolderMissing", [] { sandbox::remove_tree(kHistoryFolder); },
       [=] { return passwd_set_user_password("bob", bob, 5); }, -1, PASSWD_E_HISTORY_FILE,
       {err(kPassword, "can't save old password for user 'bob'")},
       {"Cannot create /mnt/net_fs/mnt/config/etc/opasswd temp file: No such file or directory"}},

      // ---- Lock and unlock ----------------------------------------------------------------
      {"LockNullName", nothing, [] { return passwd_user_lock(nullptr); }, -1, PASSWD_E_INVALID,
       {}, {null_line(kLock, 1401, "user")}},
      {"LockEmptyName", nothing, [] { return passwd_user_lock(""); }, -1, PASSWD_E_INVALID,
       {err(kLock, "invalid user name ''")}, {}},
      {"LockNoAccount", nothing, [] { return passwd_user_lock("nosuch"); }, -1, PASSWD_E_NO_USER,
       {err(kLock, "user 'nosuch' does not exist")}, {}},
      {"LockShadowLineAlone",
       [] { sandbox::set_shadow_line("ghost", "ghost:$1$g$G:19000:0:99999:7:::"); },
       [] { return passwd_user_lock("ghost"); }, -1, PASSWD_E_NO_USER,
       {err(kLock, "user 'ghost' does not exist")}, {}},
      {"LockBesideALineOfTheNameThatIsNoEntry",
       [] { sandbox::write_file("/etc/passwd", sandbox::read_file("/etc/passwd") + "bob::1002\n"); },
       [] { return passwd_user_lock("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kLock, "user 'bob' has a line in /etc/passwd that is no whole entry")}, {}},
      {"LockLookupFails", [] { arm("lu_user_lookup_name"); },
       [] { return passwd_user_lock("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kLock, "user 'bob' does not exist")}, {}},
      {"LockDisabledAccount",
       [] { sandbox::set_shadow_line("bob", "bob:*:19000:0:99999:7:::"); },
       [] { return passwd_user_lock("bob"); }, -1, PASSWD_E_DATABASE,
       {err(kLock, "user 'bob' could not be locked: the password field was left unlocked")}, {}},
      {"UnlockWithoutPassword",
       [] { sandbox::set_shadow_line("bob", "bob:!!:19000:0:99999:7:::"); },
       [] { return passwd_user_unlock("bob"); }, -1, PASSWD_E_NO_PASSWORD,
       {err(kLock, "user 'bob' could not be unlocked: unlocking would make the password field "
                   "empty")},
       {}},
      {"LockShadowLockHeldThroughout", hold_shadow_lock_beside_an_old_lock_file,
       [] { return passwd_user_lock("bob"); },
       -1, PASSWD_E_BUSY,
       {err(kLock, "cannot lock the account database: Resource temporarily unavailable")}, {}},

      // ---- Aging --------------------------------------------------------------------------
      {"AgingNullName", nothing, [] { return passwd_set_lifetime_password(nullptr, 9); }, -1,
       PASSWD_E_INVALID, {}, {null_line(kAging, 1321, "user")}},
      {"AgingBothUnchanged", nothing,
       [] {
         // Asks for a change of neither value, which is refused instead of passing as a success
         // that did nothing. The two-value function is called directly, since
         // passwd_set_lifetime_password takes no last change.
         return passwd_set_last_change_lifetime_password("bob", PASSWD_AGING_UNCHANGED,
                                                         PASSWD_AGING_UNCHANGED);
       },
       -1, PASSWD_E_INVALID, {err(kAging, "both last_change and lifetime values are invalid")}, {}},
      {"AgingBelowMinusOne", nothing, [] { return passwd_set_lifetime_password("bob", -2); }, -1,
       PASSWD_E_INVALID, {err(kAging, "invalid lifetime value -2")}, {}},
      {"AgingBesideALineOfTheNameThatIsNoEntry",
       [] { sandbox::set_shadow_line("bob", sandbox::line_of("/etc/shadow", "bob") + ":"); },
       [] { return passwd_set_lifetime_password("bob", 9); }, -1, PASSWD_E_DATABASE,
       {err(kAging, "user 'bob' has a line in /etc/shadow that is no whole entry")}, {}},
      {"AgingNoAccount", nothing, [] { return passwd_set_lifetime_password("nosuch", 9); }, -1,
       PASSWD_E_NO_USER, {err(kAging, "user 'nosuch' does not exist")}, {}},
      {"AgingEtcNotSynced", [] { arm("fsync(/etc)"); },
       [] { return passwd_set_lifetime_password("bob", 9); }, -1, PASSWD_E_STORAGE,
       {err(kAging, "error syncing folder /etc: Input/output error")}, {}},
      {"AgingRefusedByLibuser", [] { arm("lu_user_modify"); },
       [] { return passwd_set_lifetime_password("bob", 9); }, -1, PASSWD_E_DATABASE,
       {err(kAging, "failed to modify aging information for bob: generic error")}, {}},

      // ---- Group membership ---------------------------------------------------------------
      {"JoinNullGroup", nothing, [] { return passwd_add_user_to_group("bob", nullptr); }, -1,
       PASSWD_E_INVALID, {}, {null_line("passwd_add_user_to_group", 196, "groupname")}},
      {"JoinRefusedMember", nothing, [] { return passwd_add_user_to_group("bob,root", "staff"); },
       -1, PASSWD_E_INVALID, {err(kJoin, "invalid user name 'bob,root'")}, {}},
      {"JoinMemberTooLong", nothing, [] { return passwd_add_user_to_group(k32.c_str(), "staff"); },
       -1, PASSWD_E_INVALID, {err(kJoin, "invalid user name '" + k32 + "'")}, {}},
      {"JoinGroupWithColon", nothing, [] { return passwd_add_user_to_group("bob", "staff:x"); },
       -1, PASSWD_E_NO_GROUP, {err(kJoin, "group 'staff:x' does not exist")}, {}},
      {"JoinNoGroup", nothing, [] { return passwd_add_user_to_group("bob", "nosuch"); }, -1,
       PASSWD_E_NO_GROUP, {err(kJoin, "group 'nosuch' does not exist")}, {}},
      // Reported as a missing group is; the reason tells them apart.
      {"JoinGroupLookupFails", [] { arm("lu_group_lookup_name"); },
       [] { return passwd_add_user_to_group("bob", "staff"); }, -1, PASSWD_E_DATABASE,
       {err(kJoin, "group 'staff' does not exist")}, {}},
      {"JoinRefusedByLibuser", [] { arm("lu_group_modify"); },
       [] { return passwd_add_user_to_group("bob", "staff"); }, -1, PASSWD_E_DATABASE,
       {err(kJoin, "group 'staff' could not be modified: generic error")}, {}},

      // ---- History check: -1 repeated, 0 new ----------------------------------------------
      {"CheckNullUser", nothing, [] { return passwd_check_old_pass(nullptr, "x", 0); }, -1,
       PASSWD_E_INVALID, {}, {"Cannot check password history: user is null"}},
      {"CheckRepeatedHash", [] { ASSERT_EQ(passwd_save_old_pass("bob", sandbox::kBobHash, 5), 0); },
       [=] { return passwd_check_old_pass("bob", bob, 1); }, -1, PASSWD_E_REPEATED, {}, {}},
      {"CheckRepeatedPassword",
       [] { ASSERT_EQ(passwd_save_old_pass("bob", sandbox::kBobHash, 5), 0); },
       [] { return passwd_check_old_pass("bob", sandbox::kBobPassword, 0); }, -1,
       PASSWD_E_REPEATED, {}, {}},
      {"CheckNewPassword", [] { ASSERT_EQ(passwd_save_old_pass("bob", sandbox::kBobHash, 5), 0); },
       [] { return passwd_check_old_pass("bob", "another", 0); }, 0, PASSWD_E_NONE, {}, {}},
      {"CheckWithoutHistory", nothing, [] { return passwd_check_old_pass("bob", "x", 0); }, 0,
       PASSWD_E_NONE, {}, {}},
      // Answered "new", with the reason that nothing was compared.
      {"CheckHistoryCannotBeOpened", [] { ASSERT_EQ(symlink(kHistory, kHistory), 0); },
       [] { return passwd_check_old_pass("bob", "x", 0); }, 0, PASSWD_E_HISTORY_FILE, {},
       {"Cannot open /mnt/net_fs/mnt/config/etc/opasswd: Too many levels of symbolic links"}},
      {"CheckHistoryCannotBeRead", [] { folder_in_place_of(kHistory); },
       [] { return passwd_check_old_pass("bob", "x", 0); }, 0, PASSWD_E_HISTORY_FILE, {}, {}},

      // ---- History recording and trimming -------------------------------------------------
      {"RecordNullUser", nothing, [=] { return passwd_save_old_pass(nullptr, bob, 5); }, -1,
       PASSWD_E_INVALID, {}, {"Cannot record password history: unusable user name"}},
      {"RecordUnusableHash", nothing, [] { return passwd_save_old_pass("bob", "$1$a#b", 5); }, -1,
       PASSWD_E_INVALID, {}, {"Cannot record password history of bob: unusable hash"}},
      {"RecordHashOverTheCostLimit", nothing,
       [] { return passwd_save_old_pass("bob", "$2b$14$abcdefghijklmnopqrstuu", 5); }, -1,
       PASSWD_E_INVALID, {}, {"Cannot record password history of bob: hash over the cost limit"}},
      {"RecordFolderMissing", [] { sandbox::remove_tree(kHistoryFolder); },
       [=] { return passwd_save_old_pass("bob", bob, 5); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Cannot create /mnt/net_fs/mnt/config/etc/opasswd temp file: No such file or directory"}},
      {"RecordRenameFails", [] { arm("rename", {.code = EXDEV}); },
       [=] { return passwd_save_old_pass("bob", bob, 5); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Cannot rename /mnt/net_fs/mnt/config/etc/opasswd: Invalid cross-device link"}},
      {"RecordDiskFull",
       [] {
         // A file system of 64 * 1024 = 65536 bytes over the history folder. It has to come first:
         // if the mount fails, the ASSERT leaves the setup before the filler is written to
         // whatever lies beneath.
         ASSERT_TRUE(history_faults::mount_small_tmpfs(kHistoryFolder, 64 * 1024));
         // Uses up the space that is left, so the record finds none. The expected line names the
         // syncing of the temporary file as the step where the lack of space is reported.
         ASSERT_TRUE(history_faults::fill_up(std::string(kHistoryFolder) + "/filler"));
       },
       [=] { return passwd_save_old_pass("bob", bob, 5); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Error while syncing temporary opasswd file: No space left on device"}},
      {"TrimRenameFails",
       [] {
         // Trimming needs a history to work on: without a file it returns 0, as TrimWithoutHistory
         // shows, and would never come to the rename.
         ASSERT_EQ(passwd_save_old_pass("bob", sandbox::kBobHash, 5), 0);
         // Recording renames too, so this fault would hit the line above if it took effect at
         // once. It is queued, and meets only the trim.
         arm("rename", {.code = EXDEV});
       },
       [] { return passwd_clear_old_pass(1); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Cannot rename /mnt/net_fs/mnt/config/etc/opasswd: Invalid cross-device link"}},
      {"TrimToNothingNotSynced",
       [] {
         // As in the row before, the history must exist first, and is recorded before the fault
         // takes effect.
         ASSERT_EQ(passwd_save_old_pass("bob", sandbox::kBobHash, 5), 0);
         // The bare name matches whatever is synced. Trimming to 0 removes the file instead of
         // writing a shorter one, so the sync that fails is the folder's, and the expected line
         // names the folder. No code is given, and the default reads as "Input/output error".
         arm("fsync");
       },
       [] { return passwd_clear_old_pass(0); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Error while syncing /mnt/net_fs/mnt/config/etc/opasswd folder: Input/output error"}},
      {"TrimToNothingWithoutTheLock",
       [] { folder_in_place_of(sandbox::kHistoryLock); },
       [] { return passwd_clear_old_pass(0); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Cannot lock /mnt/net_fs/mnt/config/etc/opasswd.lock: Is a directory"}},
      {"TrimToNothingNotRemoved",
       [] {
         // The path is now a folder, which unlink() refuses on Linux with EISDIR, the "Is a
         // directory" of the expected line.
         folder_in_place_of(kHistory);
         // With a file inside, rmdir() could not take the folder away either, so the removal fails
         // whichever way it is tried.
         sandbox::write_file(std::string(kHistory) + "/kept", "");
       },
       [] { return passwd_clear_old_pass(0); }, -1, PASSWD_E_HISTORY_FILE, {},
       {"Cannot remove /mnt/net_fs/mnt/config/etc/opasswd: Is a directory"}},
      {"TrimWithoutHistory", nothing, [] { return passwd_clear_old_pass(2); }, 0, PASSWD_E_NONE,
       {}, {}},

      // ---- Hashing ------------------------------------------------------------------------
      {"HashNullPassword", nothing,
       [] {
         // The buffer is real and large, which leaves the null password as the one thing to
         // refuse. The other hashing rows keep the same size for the same reason.
         char out[128];
         return passwd_encrypt_password_md5(nullptr, nullptr, out, sizeof out);
       },
       -1, PASSWD_E_INVALID, {}, {}},
      {"HashNegativeSize", nothing,
       [] {
         char out[128];
         // The size is signed, and -1 turned into a size_t would be the largest size there is. The
         // row demands that it is refused before it is used as a length, though the buffer itself
         // is fine.
         return passwd_encrypt_password_sha512("pw", nullptr, out, -1);
       },
       -1, PASSWD_E_INVALID, {}, {}},
      {"HashUnusableSetting", nothing,
       [] {
         char out[128];
         // A setting given by the caller is used in place of a fresh salt, so this fails as a bad
         // argument, PASSWD_E_INVALID, and not as PASSWD_E_SALT.
         return passwd_encrypt_password_md5("pw", "$9$x", out, sizeof out);
       },
       -1, PASSWD_E_INVALID, {}, {}},
      {"HashSettingOverTheCostLimit", nothing,
       [] {
         char out[128];
         // The $6$ prefix is SHA-512, handed to the function named for MD5: the setting is judged
         // by what it says, not by the function called. crypt itself takes far more than 1000001
         // rounds for this method, so the refusal is the library's own limit.
         return passwd_encrypt_password_md5("pw", "$6$rounds=1000001$salt", out, sizeof out);
       },
       -1, PASSWD_E_INVALID, {}, {}},
      {"HashRandomSourceFails", [] { arm("getrandom", {.code = EIO}); },
       [] {
         char out[128];
         // With a null setting the function has to make a salt, and for that needs random bytes.
         // getrandom is made to fail with EIO, and the row demands a failure instead of a hash
         // with a poor salt.
         return passwd_encrypt_password_sha512("pw", nullptr, out, sizeof out);
       },
       -1, PASSWD_E_SALT, {}, {}},
      {"HashNoSaltMade", [] { arm("crypt_gensalt_rn"); },
       [] {
         char out[128];
         // One step later than the row before: here the random source works, but no setting can be
         // made. Both steps share the reason PASSWD_E_SALT.
         return passwd_encrypt_password_md5("pw", nullptr, out, sizeof out);
       },
       -1, PASSWD_E_SALT, {}, {}},

      // ---- Verification: 1 match, 0 no match ----------------------------------------------
      {"VerifyNullPassword", nothing, [] { return passwd_validate_password("bob", nullptr); }, -1,
       PASSWD_E_INVALID, {}, {}},
      {"VerifyNoShadowEntry", nothing, [] { return passwd_validate_password("nosuch", "x"); }, -2,
       PASSWD_E_NO_USER, {}, {}},
      // With the shadow file as the only source: the C library says why it has no entry. (With
      // a further source that answers "not found", such as systemd's, it answers as for a name
      // that is not there: PASSWD_E_NO_USER.)
      {"VerifyShadowUnreadable",
       [] {
         // Names the files as the single source for all three databases, so no other source can
         // answer "not found" in place of the failed read.
         sandbox::write_file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
         // Mode 0 shuts out everyone but a process that may override file permissions, as root
         // normally can; the call therefore also needs the guard below.
         ASSERT_EQ(chmod("/etc/shadow", 0), 0);
       },
       [] {
         // Takes the override away for as long as this scope lasts. Without it the file would be
         // read in spite of its mode, and the password would just not match. Its destructor runs
         // between the call and passwd_last_error(), so it must not call the library, which would
         // set the reason anew.
         history_faults::WithoutFileAccessOverride guard;
         // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile
         // in a lambda that returns an int.
         EXPECT_TRUE(guard.ok());
         return passwd_validate_password("bob", "x");
       },
       -2, PASSWD_E_STORAGE, {}, {}},
      {"VerifyLockedAccount", [] { ASSERT_EQ(passwd_user_lock("bob"), 0); },
       [] { return passwd_validate_password("bob", sandbox::kBobPassword); }, -3,
       PASSWD_E_NO_PASSWORD, {}, {}},
      {"VerifyNoMatch", nothing, [] { return passwd_validate_password("bob", "wrong"); }, 0,
       PASSWD_E_NONE, {}, {}},
      {"VerifyMatch", nothing,
       [] { return passwd_validate_password("bob", sandbox::kBobPassword); }, 1, PASSWD_E_NONE,
       {}, {}},

      // ---- Buffer cipher ------------------------------------------------------------------
      {"EncryptWeakKey", zero_key,
       [] {
         // One whole DES block, encrypted in place: the buffer and length are in order, so the key
         // is what gets refused.
         unsigned char buffer[8] = {};
         return passwd_des_encrypt(buffer, buffer, sizeof buffer);
       },
       -1, PASSWD_E_KEY, {}, {}},
      {"DecryptNegativeLength", nothing,
       [] {
         // The buffer is valid and the key usable, which leaves the length of -1 as the cause.
         unsigned char buffer[8] = {};
         return passwd_des_decrypt(buffer, buffer, -1);
       },
       -1, PASSWD_E_INVALID, {}, {}},
      {"EncryptNullInput", nothing,
       [] {
         // Gives the output and the length a proper value, so that the null input alone decides.
         unsigned char buffer[8] = {};
         return passwd_des_encrypt(nullptr, buffer, sizeof buffer);
       },
       -1, PASSWD_E_INVALID, {}, {}},

      // ---- Privilege levels ---------------------------------------------------------------
      {"LevelNullName", nothing, [] { return passwd_change_user_priv_lvl(nullptr, 3); }, -1,
       PASSWD_E_INVALID, {}, {}},
      {"LevelFileWithALineWithoutColon", [] { sandbox::write_file(kPriv, "bob:5\nnoise\n"); },
       [] { return passwd_change_user_priv_lvl("bob", 3); }, -1, PASSWD_E_PRIV_FILE, {},
       {"Cannot rewrite /etc/users_priv_lvl: a line has no ':'"}},
      {"LevelFileCannotBeRead", [] { folder_in_place_of(kPriv); },
       [] { return passwd_change_user_priv_lvl("bob", 3); }, -1, PASSWD_E_PRIV_FILE, {},
       {"Cannot read /etc/users_priv_lvl: Is a directory"}},
      {"LevelRenameFails",
       [] {
         // The file must be there: without one the change returns 0 and never gets to a rename, as
         // LevelWithoutFile shows.
         sandbox::write_file(kPriv, "bob:5\n");
         // The temporary file lies in the same folder as its target, so a rename across devices
         // does not come up by itself and has to be injected.
         arm("rename", {.code = EXDEV});
       },
       [] { return passwd_change_user_priv_lvl("bob", 3); }, -1, PASSWD_E_PRIV_FILE, {},
       {"Cannot rename /etc/users_priv_lvl.tmp to /etc/users_priv_lvl: Invalid cross-device link"}},
      {"LevelWithoutFile", nothing, [] { return passwd_change_user_priv_lvl("bob", 3); }, 0,
       PASSWD_E_NONE, {}, {}},

      // ---- Enumeration and lookup ---------------------------------------------------------
      {"ListNullCount", nothing, [] { return passwd_get_users(g_records, nullptr); }, -1,
       PASSWD_E_INVALID, {}, {}},
      {"ListNegativeCount", nothing, [] { return list(-1); }, -1, PASSWD_E_INVALID, {}, {}},
      {"ListAccountLockUnavailable", [] { folder_in_place_of("/etc/libpasswd.lock"); },
       [] { return list(); }, -2, PASSWD_E_STORAGE,
       {err("passwd_get_users", "cannot lock the account database: Is a directory")}, {}},
      {"ListShadowLockHeldThroughout", hold_shadow_lock, [] { return list(); }, -2,
       PASSWD_E_BUSY, {}, {}},
      {"ListShadowLockFileIsALink", [] { ASSERT_EQ(symlink("/etc/passwd", "/etc/.pwd.lock"), 0); },
       [] { return list(); }, -2, PASSWD_E_STORAGE, {}, {}},
      {"ListShadowFileCannotBeRead", [] { folder_in_place_of("/etc/shadow"); },
       [] { return list(); }, -2, PASSWD_E_STORAGE, {},
       {"Cannot read /etc/shadow: Is a directory"}},
      {"ListShadowFileMissing", [] { ASSERT_EQ(unlink("/etc/shadow"), 0); },
       [] { return list(); }, -2, PASSWD_E_STORAGE, {},
       {"Cannot open /etc/shadow: No such file or directory"}},
      {"LookupNullName", nothing, [] { return lookup(nullptr); }, -1, PASSWD_E_INVALID, {}, {}},
      {"LookupNoAccount", nothing, [] { return lookup("nosuch"); }, -1, PASSWD_E_NO_USER, {}, {}},
      {"LookupOutOfMemory", [] { crypto_faults::fail_strdup_of("/home/alice"); },
       [] { return lookup("alice"); }, -1, PASSWD_E_NOMEM, {},
       {"<passwd_user_lookup> failed to allocate memory for passwd entry!"}},
      {"LookupFound", nothing, [] { return lookup("alice"); }, 0, PASSWD_E_NONE, {}, {}},
  };
}

// SandboxTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in the Test base a second time.
struct ReasonTest : SandboxTest, ::testing::WithParamInterface<Row> {
  // GoogleTest runs this even when a fatal assertion has ended the test's body, so a helper
  // process or a held lock does not outlive its row.
  void TearDown() override { end_row_helpers(); }
};

// The order of the steps is what makes the comparison exact: defaults, then the row's setup, then
// the records emptied and the faults armed, then the one call, then its reason. Moving a step
// changes what the row measures.
TEST_P(ReasonTest, GivesItsResultItsReportsAndItsReason) {
  const Row& row = GetParam();
  // Before the setup, because zero_key() has to be able to replace it.
  usable_key();
  // Must come before the setup, unlike rec::reset(): LookupOutOfMemory arms its fault in
  // crypto_faults directly from its setup, and a reset after that would undo it.
  crypto_faults::reset();
  row.setup();
  // Drops the events and log lines of calls the setup made, such as the lock in
  // VerifyLockedAccount or the creation in DeleteHomeStays; they would otherwise be counted as the
  // row's own.
  rec::reset();
  arm_pending();
  const int result = row.call();
  // Has to be the very next library call. Any other would replace the reason, and even a look-up's
  // record is freed only in TearDown.
  const int reason = passwd_last_error();
  EXPECT_EQ(result, row.result);
  // The codes are printed by name, so a failure can be read without looking the numbers up.
  EXPECT_EQ(reason, row.reason) << reason_name(reason) << ", not " << reason_name(row.reason);
  // "{pid}" in an event stands for the process the row started.
  std::vector<std::string> events = row.events;
  // Works on a copy, as the row itself is const. One placeholder per event is replaced, which is
  // enough for the one row that has it.
  for (std::string& event : events) {
    if (const size_t at = event.find("{pid}"); at != std::string::npos) {
      // 5 is the length of "{pid}": with a process 4711, "process {pid}" becomes "process 4711".
      // When no process was started, -1 is put in, and the row fails by a readable mismatch
      // instead of by following a null pointer.
      event.replace(at, 5, std::to_string(g_bob_process ? g_bob_process->pid() : -1));
    }
  }
  // ElementsAreArray compares number and order as well as text, so an event too many fails the row
  // just as a missing one does.
  EXPECT_THAT(rec::event_texts(), ElementsAreArray(events));
  EXPECT_THAT(rec::syslog_texts(), ElementsAreArray(row.syslog));
}

// ValuesIn keeps its own copy of the rows, so the vector that rows() returns may go. The generator
// makes each row a test that can be run alone by its name, such as
// Rows/ReasonTest.GivesItsResultItsReportsAndItsReason/DeleteInUse.
INSTANTIATE_TEST_SUITE_P(Rows, ReasonTest, ::testing::ValuesIn(rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every code but PASSWD_E_NONE is the reason of some row: a new code comes with its row.
TEST(ReasonTable, EveryCodeIsTheReasonOfARow) {
  // A set, because many rows share a code; what matters is whether a code occurs.
  std::set<int> given;
  // Reads the table without running a row: no setup is called, so this needs no sandbox.
  for (const Row& row : rows()) given.insert(row.reason);
  // Goes by the library's own table and not by a list kept here, so a code added there without a
  // row fails at once. The rows that succeed supply PASSWD_E_NONE.
  for (const libpasswd::ReasonEntry& entry : libpasswd::kReasons) {
    EXPECT_EQ(given.count(entry.code), 1u) << entry.name << " is the reason of no row";
  }
}

// Each code has a text of its own; a value that is no code gets the text that says so, and
// neither function changes the thread's reason.
TEST(ReasonTable, EveryCodeHasItsOwnTextAndTheTwoFunctionsKeepTheReason) {
  // insert() reports through `second` whether the text was new, which finds two codes with one
  // text without comparing every pair.
  std::set<std::string> texts;
  for (const libpasswd::ReasonEntry& entry : libpasswd::kReasons) {
    const char* text = passwd_strerror(entry.code);
    // Fatal, because the next line builds a std::string from the pointer, which is undefined for
    // null.
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(texts.insert(text).second) << entry.name << " shares its text";
  }
  // One below the codes, the first past them, and one far off. The size of the table is the first
  // unused value only while the codes run from 0 without gaps; a gap would need another way to
  // find it.
  for (const int code : {-1, static_cast<int>(std::size(libpasswd::kReasons)), 1000}) {
    EXPECT_STREQ(passwd_strerror(code), "unknown passwd_error code");
  }
  // Gives this thread a known reason to keep: null buffers and a negative length are refused as
  // PASSWD_E_INVALID.
  EXPECT_EQ(passwd_des_encrypt(nullptr, nullptr, -1), -1);
  // Calls both functions, one inside the other. The check below still finds PASSWD_E_INVALID, so
  // neither of them counts as a call that sets the reason anew.
  EXPECT_STREQ(passwd_strerror(passwd_last_error()), "invalid argument");
  EXPECT_EQ(passwd_last_error(), PASSWD_E_INVALID);
}

// The sandbox without a row: TEST_F cannot use ReasonTest, whose tests take a parameter.
struct ReasonThreadTest : SandboxTest {};

// The reason is each thread's own: three threads make calls at the same moment, round after
// round, which fail for different reasons or succeed, and each reads the reason of its own.
TEST_F(ReasonThreadTest, ThreadsFailingDifferentlyAtOnceEachReadTheirOwn) {
  // Written before the threads start. The line without ':' makes each level change fail, and a
  // failed change must leave the file as it is, or later rounds would give another answer.
  sandbox::write_file(kPriv, "bob:5\nnoise\n");
  constexpr int kRounds = 200;
  // What one thread calls in every round, and what it must get each time. The result is checked
  // along with the reason, so a call that went wrong under load is noticed too.
  struct Caller {
    std::function<int()> call;
    int result;
    passwd_error reason;
  };
  // One thread is started per entry. None of these calls is meant to change a file, so their
  // answers do not depend on who comes first; a caller added here has to keep to that. The one
  // that succeeds would show a failure leaking in from another thread.
  const std::vector<Caller> callers = {
      {[] { return passwd_set_lifetime_password("nosuch", 9); }, -1, PASSWD_E_NO_USER},
      {[] { return passwd_change_user_priv_lvl("bob", 3); }, -1, PASSWD_E_PRIV_FILE},
      {[] { return passwd_validate_password("bob", sandbox::kBobPassword); }, 1, PASSWD_E_NONE},
      {[] { return passwd_check_old_pass(nullptr, "x", 0); }, -1, PASSWD_E_INVALID},
  };
  // Must count exactly as many as there are threads: with more, all would wait for ever in the
  // first round.
  std::barrier together(static_cast<std::ptrdiff_t>(callers.size()));
  // Sized before the threads start and never resized. Each thread writes its own element alone, so
  // no lock is needed, and the main thread reads them after the joins.
  std::vector<int> wrong(callers.size(), 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < callers.size(); ++i) {
    // `i` is copied because the loop goes on changing it while the threads run. The rest is taken
    // by reference, which holds because all threads are joined before this function returns.
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        // Lines the threads up anew in each round. Without it they would drift apart, and the
        // calls would overlap less and less.
        together.arrive_and_wait();
        const int result = callers[i].call();
        // Read on the thread that made the call, with no library call between; a reason shared by
        // all threads would often be another caller's by now.
        const int reason = passwd_last_error();
        // Counts instead of asserting, so every thread finishes its rounds. Leaving the loop early
        // would keep the others waiting at the barrier.
        if (result != callers[i].result || reason != callers[i].reason) ++wrong[i];
      }
    });
  }
  // Comes before the counts are read, and before the barrier, the callers and the counts go out of
  // scope.
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < callers.size(); ++i) {
    EXPECT_EQ(wrong[i], 0) << "caller " << i << " read another reason in " << wrong[i] << " of "
                           << kRounds << " rounds";
  }
}

// A reason lasts until the thread's next call: a success then reads PASSWD_E_NONE.
TEST_F(ReasonThreadTest, NextCallClearsTheReason) {
  EXPECT_EQ(passwd_user_lock("nosuch"), -1);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_NO_USER);
  // Asked twice on purpose: reading the reason does not clear it.
  EXPECT_EQ(passwd_last_error(), PASSWD_E_NO_USER);
  EXPECT_EQ(passwd_user_lock("bob"), 0);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_NONE);
  // Sets a reason again, so that there is something for the next call to clear.
  EXPECT_EQ(passwd_get_users(g_records, nullptr), -1);
  // Returns nothing and frees nothing here, and still counts as a call that succeeds: the reason
  // of the failed listing is gone after it. This is why a row frees its look-up only after reading
  // the reason.
  passwd_user_free(nullptr);
  EXPECT_EQ(passwd_last_error(), PASSWD_E_NONE);
}

}  // namespace
