// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What the test doubles saw: event messages, system-log lines and one log of calls (libuser,
// the device services) in the order they happened; and the switches that steer the doubles.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct lu_ent;

namespace rec {

struct Line {
  int priority;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Event messages as the fake event log rendered them.
std::vector<Line>& events();
// System-log lines, %m expanded, as syslog would have written them.
std::vector<Line>& syslog_lines();
// Calls in order: "lu_start", "lu_ent_free", "lu_nscd_flush_cache(passwd)",
// "SYSLOG_flag_get(42,3)", "SYSLOG_message", "lh_dir_create(/mnt/config/home)", ...
std::vector<std::string>& calls();

// What the doubles add to the records, from any thread: each takes the records' one lock. The
// accessors above hand the records out unlocked, for a test to read once its threads are done.
void note_call(std::string call);
void note_event(Line line);
void note_syslog(Line line);

// For the thread stress under ThreadSanitizer: between begin_unshared() and end_unshared() the
// doubles record no calls, arm no faults and keep the events and syslog lines of each thread
// apart, without a lock, so that recording adds no ordering between the threads that the race
// detector would take for the library's own. end_unshared() (once the threads are done) moves
// what each thread kept to events() and syslog_lines().
void begin_unshared();
void end_unshared();
[[nodiscard]] bool unshared() noexcept;

// The library's entities, followed by object: "new#1" when lu_ent_new returned the first entity
// made since reset(), "free#1" when that same entity was freed (free#0: one libuser made itself).
std::vector<std::string>& entities();
void entity_made(const void* ent);
void entity_freed(const void* ent);

// The libuser calls by the context they were made in. A call that names a context belongs to it;
// one that names an entity belongs to the context the entity was last used with (a lookup, a
// default, an enumeration that returned it); any other call (lu_ent_new, lu_error_free, the
// cache flushes) to the context started last and not ended yet, or to none.
struct ContextCalls {
  // The module lists lu_start was given: "" for libuser's configuration (both null), else the
  // one module a mend's context names ("files", "shadow").
  std::string modules;
  std::vector<std::string> calls;  // lu_start first, lu_end last once it ended
};
std::vector<ContextCalls>& contexts();
// The calls made outside every context (before the first lu_start, or after an lu_end).
std::vector<std::string>& calls_outside_contexts();
// What libuser_faults.cpp tells the records.
void context_started(const void* ctx, std::string modules);
void context_ended(const void* ctx);
void entity_used(const void* ent, const void* ctx);
void note_libuser(std::string call, const void* ctx, const void* ent);
// The calls of the `n`-th context (from 0) that was started with libuser's configuration: an
// operation's own context, then a roll-back's.
std::vector<std::string> operation_calls(size_t n = 0);
// The calls of every context that named its modules (the mends'), one after another, with the
// calls made outside every context that were not a device service's.
std::vector<std::string> mend_calls();

// The calls whose text starts with `prefix`, in order.
std::vector<std::string> calls_starting(const std::string& prefix);
// The release calls (lu_error_free, lu_ent_free, lu_end) in order.
std::vector<std::string> release_calls();
// How often `call` appears exactly.
int count(const std::string& call);
// Texts of the events and syslog lines only.
std::vector<std::string> event_texts();
std::vector<std::string> syslog_texts();

// Event classes of module 42 that the fake reports enabled (all four after reset()).
void enable_all_classes(bool on);
void enable_class(int event_class, bool on);

// The process the fake utility library reports: "testhost" and 4242 after reset().
void set_process(const std::string& name, int32_t pid);

// Fault injection: the `nth` next call (1 = the next one) of `function` fails. For libuser
// calls the slot is filled with `code` (0: lu_error_generic) unless `fill_slot` is false.
// With `after` set, only the calls made once a call of that text was recorded count: the step a
// test breaks named by the step before it ({.after = "lu_user_setpass(1)"} for the first entity
// made after the password).
struct Fault {
  int nth = 1;
  int code = 0;
  bool fill_slot = true;
  std::string after = {};
};
void arm(const std::string& function, Fault fault = {});
// True when the armed fault of `function` fires for this call; consumes it.
bool fires(const std::string& function, Fault* fault = nullptr);

// Runs `action` inside the next call of `function` (only "lu_user_add" so far), right before
// the real call, with the entity handed to it: another tool taking the uid the account was
// given, say.
void before(const std::string& function, std::function<void(lu_ent*)> action);
void run_before(const std::string& function, lu_ent* ent);
// Runs `action` inside the next call of `function` (only "lu_user_lock" so far), right after
// the real call succeeded, with the entity libuser refreshed: another program's change that
// lands between libuser's write and its refresh, say.
void after(const std::string& function, std::function<void(lu_ent*)> action);
void run_after(const std::string& function, lu_ent* ent);

// Clears every record, enables all classes, disarms every fault.
void reset();

}  // namespace rec
