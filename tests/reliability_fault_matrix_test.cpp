// SPDX-License-Identifier: LGPL-2.1-or-later
// Every failure point of every account operation: an unfaulted run lists the libuser (and
// device directory) calls; then one run per call with that call failing, armed by the step it is
// (the call's text, and where that repeats, the call before it), checked for its result, reason,
// exact event and diagnostic lines, and a release of every entity in the reverse order of making. Leaks are the sanitizers' and valgrind's part.
// PASSWD_MATRIX_DUMP=1 prints each point's outcome in the form of the table below.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libuser/entity.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "libpasswd.h"
#include "reasons.hpp"
#include "sandbox.hpp"

using ::testing::ElementsAreArray;

// The library's objects call these two through the linker's --wrap: each entity made and freed
// is seen by its pointer, then passed on to the recording doubles and libuser.
extern "C" {
// GNU ld's --wrap resolves the library's undefined references to lu_ent_new to __wrap_lu_ent_new,
// and those to __real_lu_ent_new to the function that would have been called otherwise. The scheme
// works on plain symbol names, which is why the declarations and both wrappers need C linkage: a
// mangled name would not match.
lu_ent* __real_lu_ent_new(void);
void __real_lu_ent_free(lu_ent* ent);
}

namespace {

// What the two wrappers write down while an operation runs, and what the test reads once it has
// returned. The wrappers run inside library calls, so they collect findings here instead of
// asserting, and the test clears the whole log by assigning an empty one before each run it
// measures.
struct EntityLog {
  std::vector<lu_ent*> live;  // made by lu_ent_new and not freed yet, the last made last
  // Counts up and is not lowered by a free, unlike the size of `live`. A value of 0 after a
  // successful run therefore means that the wrappers were not called, not that everything was
  // released.
  size_t made = 0;
  // One text for each free that came out of order; empty after a run that released its entities
  // last made, first freed.
  std::vector<std::string> faults;
};

// The log is made on first use and never deleted, so a wrapper may run at any time, even during
// static destruction, and still find it. The static pointer keeps it reachable, so leak checkers
// do not count it as lost.
EntityLog& entities() {
  static EntityLog* log = new EntityLog;
  return *log;
}

}  // namespace

// Notes the pointer after the real call has made the entity. A null result, as an armed failure of
// this call gives, is handed back unchanged and left out of the log: there is nothing to free, and
// a null in `live` would look like a leak.
extern "C" lu_ent* __wrap_lu_ent_new(void) {
  lu_ent* ent = __real_lu_ent_new();
  if (ent != nullptr) {
    entities().live.push_back(ent);
    ++entities().made;
  }
  return ent;
}

// Checks the order before the entity is really freed. A pointer that is not in the log, such as
// null or an entity made elsewhere, is passed on without a finding.
extern "C" void __wrap_lu_ent_free(lu_ent* ent) {
  EntityLog& log = entities();
  const auto it = std::find(log.live.begin(), log.live.end(), ent);
  if (it != log.live.end()) {
    // The entity being freed must be the last one still alive. With A made before B, freeing B and
    // then A finds the freed one at the end both times; freeing A first finds B behind it and
    // notes a fault. The run goes on, so that the test can report this next to its other findings.
    if (it + 1 != log.live.end()) log.faults.push_back("an entity freed before one made after it");
    // The entry goes even when the order was wrong, so one misplaced free gives one fault: from A,
    // B, C, freeing A is noted, and then C and B pass. It must also go because the allocator may
    // hand the same address to a later entity, which would then stand in the log twice.
    log.live.erase(it);
  }
  // Entities libuser made itself (the group list of a deletion) are not in `live`.
  __real_lu_ent_free(ent);
}

namespace {

// Shared by both creations, which pass the count 1 beside it; the array and those counts have to
// change together. The name also appears in the calls, events and rows of the table for "staff".
const char* const kCarolGroups[] = {"staff"};

// One library call under test, with what is needed to run it many times over. `prepare` and `run`
// are called anew for the clean run and for each failure point, so they must not depend on
// anything left from an earlier round.
struct Operation {
  // Ties the operation to its rows in kExpected, compared as text, and is also the suffix of the
  // test's name, so it has to be unique and made of letters, digits or underscores.
  const char* name;
  const char* account;            // the account the operation works on
  std::function<void()> prepare;  // runs before the recording starts
  std::function<int()> run;
  // GoogleTest finds this by argument-dependent lookup and prints the name for the parameter,
  // where it would otherwise print the bytes of the struct.
  friend void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }
};

// Serves twice: as the call under test in CreateNew, and as the preparation of Delete, which so
// removes an account made by the library itself, with its groups and home, and not one laid down
// by hand.
int create_carol() {
  return passwd_add_user_with_groups("carol", sandbox::kBobHash, nullptr, 5, 1, 3, kCarolGroups, 1);
}

// Built once and handed out by reference. A new operation here also needs rows in kExpected:
// without them the test stops at the first failure point that has no expected outcome.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"Lock", "alice", [] {}, [] { return passwd_user_lock("alice"); }},
      {"Unlock", "alice", [] { (void)passwd_user_lock("alice"); },
       [] { return passwd_user_unlock("alice"); }},
      {"AddToGroup", "bob", [] {}, [] { return passwd_add_user_to_group("bob", "staff"); }},
      {"Aging", "alice", [] {},
       [] { return passwd_set_last_change_lifetime_password("alice", 19000, 90); }},
      {"SetPassword", "alice", [] {},
       [] { return passwd_set_user_password("alice", sandbox::kBobHash, 5); }},
      // A new account with a home, a privilege level and a listed group: every step runs.
      {"CreateNew", "carol", [] {}, create_carol},
      {"CreateExisting", "bob", [] {},
       [] {
         // bob exists before the call, so the library takes another path than for carol: the table
         // has lu_user_modify here where CreateNew has lu_user_add, and no lookup of nogroup and
         // no lu_user_default. For that reason lu_ent_get_first_id(pw_gid) comes once here and
         // needs no "after", while CreateNew has it twice.
         return passwd_add_user_with_groups("bob", sandbox::kAliceHash, "/bin/sh", 5, 1, 3,
                                            kCarolGroups, 1);
       }},
      // carol is in nogroup (her primary group), admin and staff, and has a home.
      {"Delete", "carol", [] { (void)create_carol(); }, [] { return passwd_delete_user("carol"); }},
  };
  return ops;
}

// A call that a test can make fail, named by the step it is: the call's text
// ("lu_group_lookup_name(admin)"), and where the text comes more than once, the call before it.
struct Point {
  std::string key;    // for rec::arm: the call's text (a device service: its name)
  std::string after;  // the call before it, when the text alone does not name it
  int nth;            // among the calls of `key` made once `after` was (1 but for repeats)
  size_t position;    // its place in the unfaulted call log
  // The text that finds the point's row in kExpected, so its form and the table's strings must
  // agree to the letter. A unique call is its own label; a repeated one gives "lu_ent_new after
  // lu_start"; and with nth at 2 it ends in " #2". An nth of 1 is not written out.
  std::string label() const {
    if (after.empty()) return key;
    return key + " after " + after + (nth > 1 ? " #" + std::to_string(nth) : "");
  }
};

// Walks the log of the clean run once and turns each call that can fail into a point, in the order
// of the calls. Each point has to pick out exactly one call of the run, since the test arms a
// fault by it and then checks that the fault struck at `position`.
std::vector<Point> failure_points(const std::vector<std::string>& calls) {
  // Bare function names, without the arguments the log shows. A call not listed here or in
  // `devices`, such as lu_end or lu_nscd_flush_cache, yields no point, so when the library starts
  // to use another libuser call that can fail, its name must be added for it to be tested.
  static const std::set<std::string> can_fail = {
      "lu_start",         "lu_user_lookup_name", "lu_group_lookup_name", "lu_user_lock",
      "lu_user_unlock",   "lu_user_unlock_nonempty", "lu_user_modify",   "lu_group_modify",
      "lu_user_add",      "lu_user_delete",      "lu_homedir_populate", "lu_user_setpass",
      "lu_ent_new",       "lu_user_default",     "lu_homedir_remove_for_user",
      "lu_groups_enumerate_by_user_full", "lu_ent_get_first_id", "lu_ent_get_first_string"};
  // These are armed by name alone, so the point drops the arguments from the log and takes the
  // first call. That is enough as long as an operation calls each of the two once; a second call
  // would get the same label as the first.
  static const std::set<std::string> devices = {"lh_dir_create", "lh_dir_chown_recursive"};
  std::vector<Point> points;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string& call = calls[i];
    // "lu_group_lookup_name(admin)" becomes "lu_group_lookup_name". For a call logged without
    // arguments, such as "lu_start", find returns npos and substr then gives the whole text, so
    // both forms can be looked up in the sets.
    const std::string name = call.substr(0, call.find('('));
    if (devices.count(name) != 0) {
      points.push_back({name, "", 1, i});
      continue;
    }
    if (can_fail.count(name) == 0) continue;
    // The whole text is counted, arguments included: lu_group_lookup_name(admin) and
    // lu_group_lookup_name(staff) are two different calls and each is unique, while the several
    // lu_ent_new of a creation share one text and go on to the lines below.
    if (std::count(calls.begin(), calls.end(), call) == 1) {
      points.push_back({call, "", 1, i});
      continue;
    }
    // A repeated call is told apart by its neighbour, so it must not be the first call of the log:
    // at i equal to 0 there would be no element before it to read.
    const std::string& after = calls[i - 1];
    // The first place of `after` in the log, not the one directly before this call. Counting
    // starts there, so when the same pair of calls comes again the number goes up instead of
    // starting over.
    const auto first_after = std::find(calls.begin(), calls.end(), after) - calls.begin();
    // Counts `call` from just behind that place up to and including position i; the last + 1 is
    // there because the end of a range is exclusive. In a deletion, pw_gid is read behind gr_name
    // for three groups, which gives 1, 2 and 3. For two lu_ent_new in a row, `after` is the first
    // of them and is not counted itself, so the second gets 1.
    const int nth = static_cast<int>(
        std::count(calls.begin() + first_after + 1, calls.begin() + static_cast<long>(i) + 1, call));
    points.push_back({call, after, nth, i});
  }
  return points;
}

// Compares the whole text, which works because these three calls are logged without arguments.
// Other calls between the releases, such as those of a roll-back or of a step that goes on, are
// passed over by release_after.
bool is_release(const std::string& call) {
  return call == "lu_error_free" || call == "lu_ent_free" || call == "lu_end";
}

// The releases that follow the call at `position`, up to the first lu_end.
std::vector<std::string> release_after(const std::vector<std::string>& calls, size_t position) {
  std::vector<std::string> out;
  // Starts behind the failing call. This matters when that call is lu_start itself: it would
  // otherwise end the loop at once, and the lu_error_free that follows it would be missed.
  for (size_t i = position + 1; i < calls.size(); ++i) {
    if (calls[i] == "lu_start") break;  // a roll-back's own context, after the release
    if (is_release(calls[i])) out.push_back(calls[i]);
    // The end of the context is part of the list, so the check comes after the push. A failed
    // lu_start has no lu_end of its own; its list ends at the next lu_start or at the end of the
    // log.
    if (calls[i] == "lu_end") break;
  }
  return out;
}

// Judged by the account's line in /etc/passwd after the run. kGone covers an account that was
// deleted, one that was rolled back and one that was never added, as when lu_start fails in
// CreateNew.
enum Account { kStays, kGone };

// One row of the table, found by `operation` and `point` together. The members are filled by
// position, and dump prints them in this same order, so a change here has to be made in dump and
// in every row as well.
struct Expected {
  const char* operation;
  // Must equal Point::label() for the failing call. When the library makes its calls in another
  // order, the "after" part and the number of a repeated call can change although the failure
  // itself is the same.
  const char* point;
  // -1 where the failure ends the call. It is 0 in the Delete rows where a group's name or id
  // reads as absent: the deletion goes on, and `release` then holds all frees up to the end, which
  // is 4 lu_ent_free for the first group (three groups and the user's entity), 3 for the second
  // and 2 for the third.
  int result;
  int reason;  // passwd_last_error() after the call
  // The releases after the failure, up to the context's end: the error slot if the failing
  // call filled it, then the entities, the last made first, then the context.
  std::vector<std::string> release;
  Account account;  // whether the operation's account exists afterwards
  // Compared with the recorded syslog lines. In the table just the rows with PASSWD_E_NOMEM have
  // one; the other failures show up in `events` alone. This member stands before `events`, which
  // matters because both have the same type and swapped lists would still compile.
  std::vector<std::string> diagnostics;
  std::vector<std::string> events;
};

// Every failure point, with what it must give, named by the call that fails. A failure before
// the account was added runs no roll-back; after the add, the roll-back deletes the new account
// in a context of its own. An existing account survives every failure of a creation. Reading a
// deletion's group name or id as absent is no failure. The reason is that of the failure that
// ended the call: a lookup that fails with libuser's error is PASSWD_E_DATABASE although its
// event says "does not exist", an entity not made is PASSWD_E_NOMEM, and a roll-back's own events
// leave the creation's reason as it was.
// clang-format off
const std::vector<Expected> kExpected = {
    {"Lock", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> libuser initializing error: generic error"}},
    {"Lock", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):user_set_lock:1419> PTR_IS_NULL: ent"},
     {}},
    {"Lock", "lu_user_lookup_name(alice)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> user 'alice' does not exist"}},
    {"Lock", "lu_user_lock", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> user 'alice' could not be locked: generic error"}},
    {"Unlock", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> libuser initializing error: generic error"}},
    {"Unlock", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):user_set_lock:1419> PTR_IS_NULL: ent"},
     {}},
    {"Unlock", "lu_user_lookup_name(alice)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> user 'alice' does not exist"}},
    {"Unlock", "lu_user_unlock_nonempty", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <user_set_lock> user 'alice' could not be unlocked: generic error"}},
    {"AddToGroup", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_to_group> libuser initializing error: generic error"}},
    {"AddToGroup", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"},
     {}},
    {"AddToGroup", "lu_group_lookup_name(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' does not exist"}},
    {"AddToGroup", "lu_group_modify(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' could not be modified: generic error"}},
    {"Aging", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_last_change_lifetime_password> libuser initializing error: generic error"}},
    {"Aging", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):passwd_set_last_change_lifetime_password:1346> PTR_IS_NULL: ent"},
     {}},
    {"Aging", "lu_user_lookup_name(alice)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_last_change_lifetime_password> user 'alice' does not exist"}},
    {"Aging", "lu_user_modify", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_last_change_lifetime_password> failed to modify aging information for alice: generic error"}},
    {"SetPassword", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_user_password> libuser initializing error: generic error"}},
    {"SetPassword", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):passwd_set_user_password:642> PTR_IS_NULL: ent"},
     {}},
    {"SetPassword", "lu_user_lookup_name(alice)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_user_password> user 'alice' does not exist"}},
    {"SetPassword", "lu_user_setpass(1)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_set_user_password> error setting password for user 'alice': generic error"}},
    {"CreateNew", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> libuser initializing error: generic error"}},
    {"CreateNew", "lu_ent_new after lu_start", -1, PASSWD_E_NOMEM, {"lu_end"}, kGone,
     {"<testhost(4242):passwd_add_user_with_groups:334> PTR_IS_NULL: ent"},
     {}},
    {"CreateNew", "lu_ent_new after lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_end"}, kGone,
     {"<testhost(4242):passwd_add_user_with_groups:342> PTR_IS_NULL: group_ent"},
     {}},
    {"CreateNew", "lu_user_lookup_name(carol)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> account creation failed: generic error"}},
    {"CreateNew", "lu_group_lookup_name(nogroup)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error retieving default group id: generic error"}},
    {"CreateNew", "lu_ent_get_first_id(pw_gid) after lu_group_lookup_name(nogroup)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> invalid default group id"}},
    {"CreateNew", "lu_user_default(carol,0)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> account creation failed: libuser gave no defaults for the account"}},
    {"CreateNew", "lu_user_add", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> account creation failed: generic error"}},
    {"CreateNew", "lu_ent_get_first_id(pw_uid)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> created user 'carol' has invalid uid", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_ent_get_first_id(pw_gid) after lu_ent_get_first_id(pw_uid)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> created user 'carol' has invalid gid", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lh_dir_create", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating base homedir: Read-only file system", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_ent_get_first_string(pw_dir)", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating /mnt/config/home/carol: the account has no home directory attribute", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_homedir_populate(/mnt/config/home/carol)", -1, PASSWD_E_HOME, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating /mnt/config/home/carol: generic error", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lh_dir_chown_recursive", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error change ownership for /mnt/config/home/carol homedir content", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_user_setpass(1)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error setting password for user carol: generic error", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_ent_new after lu_nscd_flush_cache(passwd)", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {"<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"},
     {"%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'admin' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_group_lookup_name(admin)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'admin' does not exist", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'admin' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_group_modify(admin)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'admin' could not be modified: generic error", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'admin' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_ent_new after lu_ent_free", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {"<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"},
     {"%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'staff' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_group_lookup_name(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' does not exist", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'staff' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateNew", "lu_group_modify(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' could not be modified: generic error", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'carol' to group 'staff' failed", "%USER-I-DEL: User carol has been removed"}},
    {"CreateExisting", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> libuser initializing error: generic error"}},
    {"CreateExisting", "lu_ent_new after lu_start", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):passwd_add_user_with_groups:334> PTR_IS_NULL: ent"},
     {}},
    {"CreateExisting", "lu_ent_new after lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_end"}, kStays,
     {"<testhost(4242):passwd_add_user_with_groups:342> PTR_IS_NULL: group_ent"},
     {}},
    {"CreateExisting", "lu_user_lookup_name(bob)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> account creation failed: generic error"}},
    {"CreateExisting", "lu_user_modify", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> account creation failed: generic error"}},
    {"CreateExisting", "lu_ent_get_first_id(pw_uid)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> created user 'bob' has invalid uid"}},
    {"CreateExisting", "lu_ent_get_first_id(pw_gid)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> created user 'bob' has invalid gid"}},
    {"CreateExisting", "lh_dir_create", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating base homedir: Read-only file system"}},
    {"CreateExisting", "lu_ent_get_first_string(pw_dir)", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating /mnt/config/home/bob: the account has no home directory attribute"}},
    {"CreateExisting", "lu_homedir_populate(/mnt/config/home/bob)", -1, PASSWD_E_HOME, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error creating /mnt/config/home/bob: generic error"}},
    {"CreateExisting", "lh_dir_chown_recursive", -1, PASSWD_E_HOME, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error change ownership for /mnt/config/home/bob homedir content"}},
    {"CreateExisting", "lu_user_setpass(1)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_add_user_with_groups> error setting password for user bob: generic error"}},
    {"CreateExisting", "lu_ent_new after lu_nscd_flush_cache(passwd)", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {"<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"},
     {"%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'admin' failed"}},
    {"CreateExisting", "lu_group_lookup_name(admin)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'admin' does not exist", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'admin' failed"}},
    {"CreateExisting", "lu_group_modify(admin)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'admin' could not be modified: generic error", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'admin' failed"}},
    {"CreateExisting", "lu_ent_new after lu_ent_free", -1, PASSWD_E_NOMEM, {"lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {"<testhost(4242):add_user_to_group:155> PTR_IS_NULL: ent"},
     {"%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'staff' failed"}},
    {"CreateExisting", "lu_group_lookup_name(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' does not exist", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'staff' failed"}},
    {"CreateExisting", "lu_group_modify(staff)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <add_user_to_group> group 'staff' could not be modified: generic error", "%USER-E-ERR: <passwd_add_user_with_groups> add user 'bob' to group 'staff' failed"}},
    {"Delete", "lu_start", -1, PASSWD_E_DATABASE, {"lu_error_free"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> libuser initializing error: generic error"}},
    {"Delete", "lu_groups_enumerate_by_user_full(carol)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> error looking up for groups of user 'carol': generic error"}},
    {"Delete", "lu_ent_get_first_string(gr_name) after lu_groups_enumerate_by_user_full(carol)", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_ent_get_first_id(pw_gid) after lu_ent_get_first_string(gr_name)", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_group_modify(staff)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_error_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> can't delete user 'carol' from group 'staff': generic error"}},
    {"Delete", "lu_ent_get_first_string(gr_name) after lu_ent_free", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_ent_get_first_id(pw_gid) after lu_ent_get_first_string(gr_name) #2", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_group_modify(nogroup)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_ent_free", "lu_error_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> can't delete user 'carol' from group 'nogroup': generic error"}},
    {"Delete", "lu_ent_get_first_string(gr_name) after lu_ent_free #2", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_ent_get_first_id(pw_gid) after lu_ent_get_first_string(gr_name) #3", 0, PASSWD_E_NONE, {"lu_ent_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-I-DEL: User carol has been removed"}},
    {"Delete", "lu_group_modify(admin)", -1, PASSWD_E_DATABASE, {"lu_ent_free", "lu_error_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> can't delete user 'carol' from group 'admin': generic error"}},
    {"Delete", "lu_ent_new", -1, PASSWD_E_NOMEM, {"lu_end"}, kStays,
     {"<testhost(4242):passwd_delete_user:580> PTR_IS_NULL: ent"},
     {}},
    {"Delete", "lu_user_lookup_name(carol)", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> user 'carol' does not exist"}},
    {"Delete", "lu_user_delete", -1, PASSWD_E_DATABASE, {"lu_error_free", "lu_ent_free", "lu_end"}, kStays,
     {},
     {"%USER-E-ERR: <passwd_delete_user> user 'carol' could not be deleted: generic error"}},
    {"Delete", "lu_homedir_remove_for_user", -1, PASSWD_E_PARTIAL, {"lu_error_free", "lu_ent_free", "lu_end"}, kGone,
     {},
     {"%USER-E-ERR: <passwd_delete_user> error removing home directory for user 'carol': generic error"}},
};
// clang-format on

const Expected* expected_for(const std::string& operation, const std::string& point) {
  // The first matching row wins. A second row for the same point would never be reached, but it
  // would still be counted at the end of the test, where the number of rows would then exceed the
  // number of points checked.
  for (const Expected& e : kExpected) {
    if (operation == e.operation && point == e.point) return &e;
  }
  // Null tells the test that a failure point has no row, which happens when an operation makes a
  // new call or when a label has changed.
  return nullptr;
}

// What one faulted run gave, taken down right after it and before anything is compared, so that
// the dump and the checks work on the same values.
struct Observed {
  int result;
  int reason;
  std::vector<std::string> events;
  std::vector<std::string> diagnostics;
  std::vector<std::string> release;
};

// A row of the table below, as the run gave it.
void dump(const Operation& op, const Point& p, const std::vector<std::string>& calls,
          const Observed& o, bool gone) {
  // Writes strings as a braced list in C++ syntax: two items give {"lu_ent_free", "lu_end"}, none
  // give {}. The first item opens with a quote alone and later ones with a comma before it. Quotes
  // and backslashes inside an item are not escaped.
  const auto list = [](const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "\"" : ", \"") + item + "\"";
    return "{" + out + "}";
  };
  (void)calls;
  // Prints in the member order of Expected, with the closing comma, so that the output can stand
  // in kExpected as it is. The strings made by label() and list() are temporaries that live until
  // the end of the full expression, so their c_str() pointers hold for the whole call.
  std::printf("    {\"%s\", \"%s\", %d, %s, %s, %s,\n     %s,\n     %s},\n",
              op.name, p.label().c_str(), o.result,
              reason_name(o.reason), list(o.release).c_str(), gone ? "kGone" : "kStays",
              list(o.diagnostics).c_str(), list(o.events).c_str());
}

// One instance per operation. The failure points are not parameters of their own, because they are
// known only once the operation has run without a fault.
struct FaultMatrixTest : SandboxTest, ::testing::WithParamInterface<Operation> {
  void SetUp() override {
    // The base class goes first and the log is emptied after it, so that no entity seen before the
    // test body starts is counted as made or left over by it.
    SandboxTest::SetUp();
    entities() = {};
  }
};

// Works in two phases. The clean run gives the call log and, from it, the points; then the
// operation runs once more for each point, from a fresh sandbox, with that one call armed to fail.
// The clean log stays the yardstick: up to the failing call, each faulted run must have made the
// same calls.
TEST_P(FaultMatrixTest, EveryFailingCallIsReportedReleasedInOrderAndLeavesNothingMade) {
  const Operation& op = GetParam();
  // Being set is what counts, not the value: PASSWD_MATRIX_DUMP=0 turns the dump on too.
  const bool dumping = std::getenv("PASSWD_MATRIX_DUMP") != nullptr;

  // Preparation comes before the two resets, so its calls and entities stay out of the log. For
  // Delete it creates carol, and without the resets the calls of that creation would be listed as
  // failure points of the deletion.
  op.prepare();
  rec::reset();
  entities() = {};
  ASSERT_EQ(op.run(), 0) << "the unfaulted run must succeed";
  ASSERT_EQ(passwd_last_error(), PASSWD_E_NONE);
  // Guards the checks on `live` and `faults`: if the wrappers were not linked in, both would stay
  // empty and those checks would pass without having looked at anything.
  ASSERT_GT(entities().made, 0u) << "the entity calls are not followed (--wrap)";
  EXPECT_THAT(entities().live, ::testing::IsEmpty());
  // Kept as a vector of its own, because the recording is reset for each faulted run while this
  // log is needed until the loop ends.
  const std::vector<std::string> clean = rec::calls();
  const std::vector<Point> points = failure_points(clean);

  size_t checked = 0;
  for (const Point& p : points) {
    SCOPED_TRACE(std::string(op.name) + ", failing " + p.label() + " (" + clean[p.position] + ")");
    // The run before may have changed or removed the account: the clean CreateNew leaves carol
    // behind, and the clean Delete leaves her gone. From here to the arming, the order repeats
    // that of the clean run, so that both start from the same state.
    sandbox::reset();
    op.prepare();
    rec::reset();
    entities() = {};
    // Armed last, when the preparation is over. Delete's preparation makes many of the same calls
    // as the deletion, lu_start among them, and would otherwise use up the fault. An empty `after`
    // with nth 1 stands for a call that comes once.
    rec::arm(p.key, {.nth = p.nth, .after = p.after});
    Observed o;
    o.result = op.run();
    // Read directly after the operation, before any other call can come between the failure and
    // its reason.
    o.reason = passwd_last_error();
    o.events = rec::event_texts();
    o.diagnostics = rec::syslog_texts();
    const std::vector<std::string> calls = rec::calls();
    // The failing call stands where it stood in the unfaulted run.
    ASSERT_GT(calls.size(), p.position);
    // The failing call is logged as well, so it must stand at the same index as in the clean run.
    // The size check before this keeps the index, and the iterators below, inside the log.
    ASSERT_EQ(calls[p.position], clean[p.position]);
    // Equal logs up to the failure show that nothing failed or changed course earlier, so what
    // follows is the effect of this one fault. Behind that point the logs may differ, as releases
    // and a roll-back take the place of the remaining steps.
    ASSERT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + p.position),
              std::vector<std::string>(clean.begin(), clean.begin() + p.position));
    o.release = release_after(calls, p.position);
    // A dump run prints what happened and skips the comparison, so it also works for points that
    // have no row yet.
    if (dumping) {
      dump(op, p, clean, o, sandbox::line_of("/etc/passwd", op.account).empty());
      continue;
    }

    // Looked up by the label, not by the position, so that rows stay valid when unrelated calls
    // are added earlier in the operation. The assertion below it is needed before `want` is read
    // through.
    const Expected* want = expected_for(op.name, p.label());
    ASSERT_NE(want, nullptr) << "a failure point without an expected outcome";
    ++checked;
    EXPECT_EQ(o.result, want->result);
    EXPECT_EQ(o.reason, want->reason) << reason_name(o.reason);
    EXPECT_THAT(o.events, ElementsAreArray(want->events));
    EXPECT_THAT(o.diagnostics, ElementsAreArray(want->diagnostics));
    // Compares names, order and number of the releases. The names cannot tell which entity each
    // lu_ent_free was given; that part is covered by the pointers in `entities()`, checked below.
    EXPECT_THAT(o.release, ElementsAreArray(want->release));
    // Both sides are booleans: no line in /etc/passwd on the left, an expected kGone on the right.
    // The check thus fails both for an account that was left behind and for one that was lost.
    EXPECT_EQ(sandbox::line_of("/etc/passwd", op.account).empty(), want->account == kGone);
    EXPECT_THAT(sandbox::consistency_problems(), ::testing::IsEmpty());

    // Covers the whole run, including what came after the first lu_end, such as the context of a
    // roll-back, which release_after leaves out.
    EXPECT_THAT(entities().faults, ::testing::IsEmpty());
    EXPECT_THAT(entities().live, ::testing::IsEmpty()) << "an entity was never freed";
  }
  // No row of the table is left unused: the operation still makes every call it lists.
  const auto rows = std::count_if(kExpected.begin(), kExpected.end(), [&](const Expected& e) {
    // Made into a string so that the texts are compared; two const char* would be compared by
    // address.
    return std::string(e.operation) == op.name;
  });
  // Each point checked has found a row, so the numbers agree when each row was used once. Lock,
  // for example, has 4 points and 4 rows; if the library no longer called lu_user_lock, 3 would be
  // checked against 4 rows.
  EXPECT_EQ(checked, static_cast<size_t>(rows));
  std::printf("[ failure points ] %s: %zu\n", op.name, points.size());
}

// The names become the last part of the test's full name, as in
// Accounts/FaultMatrixTest.<test>/Lock, so that a single operation can be chosen with
// --gtest_filter.
INSTANTIATE_TEST_SUITE_P(Accounts, FaultMatrixTest, ::testing::ValuesIn(operations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
