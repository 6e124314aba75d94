// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts/account_lock.hpp"
#include "privilege/priv_level.hpp"
#include "libpasswd.h"
#include "support/copy_floor.hpp"
#include "support/fixtures.hpp"
#include "support/libuser_floor.hpp"
#include "support/proc_scan.hpp"
#include "support/sandbox.hpp"

namespace bench {
namespace {

// Wraps the library calls, and the bare floors they are compared with, as functions of one int, so
// that a table of function pointers can drive them. A driver looks an entry up by name, writes its
// fixture, fills its buffers, then repeats the untimed before step, the timed run and the untimed
// after step. Operations derive account names from n, so n has to match the fixture on disk. They
// share a two-value toggle, static buffers and the recorded size of the privilege file.
constexpr char kHistoryPath[] = "/mnt/net_fs/mnt/config/etc/opasswd";
constexpr char kPrivPath[] = "/etc/users_priv_lvl";

// Ends the process at once, so a failed call never yields a timing. The after step is skipped
// then, and the fixture stays as the failure left it.
void expect(int got, int want, const char* what) {
  if (got == want) return;
  std::fprintf(stderr, "%s returned %d, expected %d\n", what, got, want);
  std::exit(1);
}

// Alternates between two values so that each recording or rewrite changes the file.
int flip() {
  // One state serves every caller: 1 first, then 0, 1 and so on. When password and floor_password
  // run in turn on one fixture, one of them gets 1 and the other 0, and the stored line still
  // changes on each call.
  static int state = 0;
  state ^= 1;
  return state;
}

// ---- Accounts -----------------------------------------------------------------------------------

void lib_create(int) {
  // Writing the account fixture has already made hash 0, so a run in the same process only looks
  // it up.
  expect(passwd_add_user_with_groups(kNewAccount, sha512_hash(0).c_str(), nullptr, 0, 1, 0,
                                     nullptr, 0),
         0, "passwd_add_user_with_groups");
}
// Both the timed run of "delete" and the untimed undo of "create", whose next run needs the
// account to be absent.
void lib_delete(int) { expect(passwd_delete_user(kNewAccount), 0, "passwd_delete_user"); }
void floor_create_op(int) {
  expect(floor_create(kNewAccount, sha512_hash(0).c_str(), &floor_phases()), 0, "floor_create");
}
void floor_delete_op(int) { expect(floor_delete(kNewAccount), 0, "floor_delete"); }
// A new hash for the account in the middle, no history; each call changes the line.
void lib_password(int n) {
  // The fixture stores hash 0 and the first flip gives 1, so the first call changes the line too.
  // For n = 1000 the account is op00500.
  expect(passwd_set_user_password(account_name(n / 2).c_str(), sha512_hash(flip()).c_str(), 0),
         0, "passwd_set_user_password");
}
void floor_password_op(int n) {
  expect(floor_set_password(account_name(n / 2).c_str(), sha512_hash(flip()).c_str()), 0,
         "floor_set_password");
}
// New aging values for the account in the middle: one of two pairs in turn.
void lib_aging(int n) {
  const int v = flip();
  // The fixture starts at day 19000 with a maximum age of 99999, so either pair, 19001 and 91 or
  // 19000 and 90, differs from it.
  expect(passwd_set_last_change_lifetime_password(account_name(n / 2).c_str(), 19000 + v, 90 + v),
         0, "passwd_set_last_change_lifetime_password");
}
void floor_aging_op(int n) {
  const int v = flip();
  expect(floor_set_aging(account_name(n / 2).c_str(), 19000 + v, 90 + v), 0, "floor_set_aging");
}
// The deletion's running-process check alone, for the user id that creation gives the new
// account (the fixture's ids run from 1000): no process has it, so every status file is read.
void proc_scan(int n) {
  // With n = 10 the fixture uses ids 1000 to 1009 and this looks for 1010.
  const pid_t pid = process_of(static_cast<id_t>(1000 + n));
  if (pid == 0) return;
  std::fprintf(stderr, "process %d runs as user id %d: the scan would stop early\n",
               static_cast<int>(pid), 1000 + n);
  std::exit(1);
}
// What every account call adds: the account lock taken and given back, uncontended.
void account_lock(int) {
  // The destructor gives the lock back when the function returns, so the release is timed too.
  libpasswd::AccountLock lock;
  expect(lock.acquire() ? 0 : -1, 0, "the account lock");
}

// ---- History --------------------------------------------------------------------------------------

void history_record(int n) {
  // The fixture records hashes 1 to 5, so 6 and 7 are new to the user at first. The first use of
  // an index also computes its hash, which the timing commands leave to their warm-up run.
  expect(passwd_save_old_pass(account_name(n / 2).c_str(), sha512_hash(6 + flip()).c_str(),
                              kHistoryDepth),
         0, "passwd_save_old_pass");
}
// The last user, a hash it never had: the whole file is read.
void history_check(int n) {
  // Index 9 lies outside the fixture's 1 to 5 and the 6 and 7 that history_record adds.
  expect(passwd_check_old_pass(account_name(n - 1).c_str(), sha512_hash(9).c_str(), 1), 0,
         "passwd_check_old_pass");
}
void history_check_plain(int n) {
  // A plain password has to be hashed again with the salt of each of the user's five recorded
  // hashes, and this one matches none of them.
  expect(passwd_check_old_pass(account_name(n - 1).c_str(), "another-pw", 0), 0,
         "passwd_check_old_pass");
}
void history_trim(int) { expect(passwd_clear_old_pass(kHistoryDepth), 0, "passwd_clear_old_pass"); }
void history_copy_floor(int) { expect(copy_fsync_rename(kHistoryPath), 0, "copy_fsync_rename"); }

// ---- Privilege levels -----------------------------------------------------------------------

off_t g_priv_size = 0;

void priv_files(int n) {
  write_priv(n);
  struct stat st;
  // Measured right after the fixture is written, because priv_append_undo cuts the file back to
  // this length.
  g_priv_size = stat(kPrivPath, &st) == 0 ? st.st_size : 0;
}
void priv_rewrite(int n) {
  // Writes levels 4 and 3 in turn. At n = 1000 the user is op00500, whose fixture level is 1 + 500
  // % 15 = 6, so the first write is a change as well.
  expect(passwd_change_user_priv_lvl(account_name(n / 2).c_str(), 3 + flip()), 0,
         "passwd_change_user_priv_lvl");
}
void priv_append(int) {
  expect(libpasswd::passwd_add_user_priv_lvl(kNewAccount, 5), 0, "passwd_add_user_priv_lvl");
}
// Removes the added line by length alone, which works only while the addition goes at the end of
// the file.
void priv_append_undo(int) { expect(truncate(kPrivPath, g_priv_size), 0, "truncate"); }
void priv_copy_floor(int) { expect(copy_fsync_rename(kPrivPath), 0, "copy_fsync_rename"); }

// ---- Enumeration, hashing, cipher ---------------------------------------------------------------

std::vector<passwd_shadow_record> g_records;
// A memory step, not part of the fixture: the probe's fresh process finds the files in place but
// has to size its own array.
void enumerate_memory(int n) { g_records.resize(static_cast<size_t>(n)); }
void enumerate(int n) {
  // Carries the array's capacity in and the number of records out. The shadow file also lists root
  // and nobody, so expecting n means expecting both to be left out.
  int count = n;
  expect(passwd_get_users(g_records.data(), &count), 0, "passwd_get_users");
  expect(count, n, "the number of records");
}

char g_hash[128];
void hash_md5(int) {
  expect(passwd_encrypt_password_md5(kPassword, nullptr, g_hash, sizeof g_hash), 0,
         "passwd_encrypt_password_md5");
}
void hash_sha512(int) {
  expect(passwd_encrypt_password_sha512(kPassword, nullptr, g_hash, sizeof g_hash), 0,
         "passwd_encrypt_password_sha512");
}

std::vector<unsigned char> g_plain;
std::vector<unsigned char> g_cipher;
void cipher_memory(int n) {
  // A deployment's key and IV, set at run time: the build's all-zero key is refused as weak.
  static const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
  static const unsigned char iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
  std::memcpy(pk, key, sizeof key);
  std::memcpy(pi, iv, sizeof iv);
  g_plain.assign(static_cast<size_t>(n), 0x5a);
  g_cipher.assign(static_cast<size_t>(n), 0);
}
void cipher_encrypt(int n) {
  expect(passwd_des_encrypt(g_plain.data(), g_cipher.data(), n), 0, "passwd_des_encrypt");
}

void no_files(int) { reset_base(); }

}  // namespace

CreatePhases& floor_phases() {
  static CreatePhases phases;
  return phases;
}

const std::vector<Op>& all_ops() {
  // Fields follow the order of Op: files, memory, before, run, after, rss_probe. "delete" creates
  // the account untimed and times its removal; "create" does the reverse. The vector is built once
  // and never changes, so pointers to its entries stay valid.
  static const std::vector<Op> ops = {
      {"create",
       "passwd_add_user_with_groups, new account with home and admin, no history or level",
       write_accounts, nullptr, nullptr, lib_create, lib_delete, true},
      {"delete", "passwd_delete_user of that account", write_accounts, nullptr, lib_create,
       lib_delete, nullptr, true},
      {"floor_create", "the same creation as bare libuser calls", write_accounts, nullptr, nullptr,
       floor_create_op, floor_delete_op, true},
      {"floor_delete", "the same deletion as bare libuser calls", write_accounts, nullptr,
       floor_create_op, floor_delete_op, nullptr, true},
      {"password", "passwd_set_user_password, an account in the middle, no history",
       write_accounts, nullptr, nullptr, lib_password, nullptr, true},
      {"floor_password", "the same password change as bare libuser calls", write_accounts,
       nullptr, nullptr, floor_password_op, nullptr, true},
      {"aging", "passwd_set_last_change_lifetime_password, an account in the middle",
       write_accounts, nullptr, nullptr, lib_aging, nullptr, true},
      {"floor_aging", "the same aging change as bare libuser calls", write_accounts, nullptr,
       nullptr, floor_aging_op, nullptr, true},
      {"proc_scan", "deletion's running-process check: every /proc/<pid>/status", write_accounts,
       nullptr, nullptr, proc_scan, nullptr, false},
      {"account_lock", "the account lock of one call: open, flock, close", write_accounts, nullptr,
       nullptr, account_lock, nullptr, false},
      {"history_record", "passwd_save_old_pass, a user in the middle, depth 5", write_history,
       nullptr, nullptr, history_record, nullptr, true},
      {"history_check", "passwd_check_old_pass prehashed, the last user, no match", write_history,
       nullptr, nullptr, history_check, nullptr, true},
      {"history_check_plain", "passwd_check_old_pass plain, the last user: 5 SHA-512 crypts",
       write_history, nullptr, nullptr, history_check_plain, nullptr, true},
      {"history_trim", "passwd_clear_old_pass(5), every line rewritten", write_history, nullptr,
       nullptr, history_trim, nullptr, true},
      {"history_copy_floor", "copy of the history file, fsync, rename", write_history, nullptr,
       nullptr, history_copy_floor, nullptr, true},
      {"priv_rewrite", "passwd_change_user_priv_lvl, a user in the middle", priv_files, nullptr,
       nullptr, priv_rewrite, nullptr, true},
      {"priv_append", "passwd_add_user_priv_lvl (creation's append)", priv_files, nullptr, nullptr,
       priv_append, priv_append_undo, true},
      {"priv_copy_floor", "copy of the privilege-level file, fsync, rename", priv_files, nullptr,
       nullptr, priv_copy_floor, nullptr, true},
      {"enumerate", "passwd_get_users into a caller's array", write_shadow, enumerate_memory,
       nullptr, enumerate, nullptr, false},
      {"hash_md5", "passwd_encrypt_password_md5, fresh salt", no_files, nullptr, nullptr, hash_md5,
       nullptr, false},
      {"hash_sha512", "passwd_encrypt_password_sha512, fresh salt", no_files, nullptr, nullptr,
       hash_sha512, nullptr, false},
      {"cipher", "passwd_des_encrypt", no_files, cipher_memory, nullptr, cipher_encrypt, nullptr,
       false},
  };
  return ops;
}

const Op* find_op(const char* name) {
  for (const Op& op : all_ops()) {
    // The first match wins, so each name in the table has to be unique.
    if (std::strcmp(op.name, name) == 0) return &op;
  }
  return nullptr;
}

}  // namespace bench
