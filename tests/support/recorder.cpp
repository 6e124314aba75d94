// SPDX-License-Identifier: LGPL-2.1-or-later
#include "recorder.hpp"

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "device.hpp"

namespace rec {
namespace {

// What the doubles record and what tests set up for them. The recording functions hold `lock`; the
// plain accessors hand out references without it, so read through them while no other thread
// records.
struct State {
  std::vector<Line> events;
  std::vector<Line> syslog;
  std::vector<std::string> calls;
  std::vector<std::string> entities;
  std::map<const void*, int> live_entities;  // entity -> its number, while it lives
  // Only reset() sets this back, so an address the allocator hands out again gets a new number.
  int entities_made = 0;
  bool classes[4] = {true, true, true, true};
  // reset() repeats this name and the pid below; change them together.
  std::string name = "testhost";
  int32_t pid = 4242;
  std::map<std::string, Fault> faults;
  std::map<std::string, std::function<void(lu_ent*)>> before;
  std::map<std::string, std::function<void(lu_ent*)>> after;
  std::vector<ContextCalls> contexts;
  // Calls that could be assigned to no context.
  std::vector<std::string> outside;
  std::vector<std::pair<const void*, size_t>> open_contexts;  // context -> index, last started last
  // Entries outlive lu_end, so a release made after it is still filed under the context that used
  // the entity.
  std::map<const void*, size_t> entity_context;
  // A context whose lu_start failed, until the call after it: the slot's release belongs to it.
  long failed_start = -1;
  // Not recursive: code that holds it must not call a function here that takes it.
  std::mutex lock;
};

State& state() {
  static State* s = new State;  // never destroyed: doubles may run during exit
  return *s;
}

}  // namespace

std::vector<Line>& events() { return state().events; }
std::vector<Line>& syslog_lines() { return state().syslog; }
std::vector<std::string>& calls() { return state().calls; }
std::vector<std::string>& entities() { return state().entities; }

// Numbers entities in the order they were made, so that tests can compare lifetimes without
// addresses: two made and freed in reverse give new#1, new#2, free#2, free#1.
void entity_made(const void* ent) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  const int number = ++s.entities_made;
  s.live_entities[ent] = number;
  s.entities.push_back("new#" + std::to_string(number));
}

void entity_freed(const void* ent) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  const auto it = s.live_entities.find(ent);
  // 0 stays for an address that is not known to be alive, such as one freed twice, and shows up as
  // "free#0".
  int number = 0;
  if (it != s.live_entities.end()) {
    number = it->second;
    s.live_entities.erase(it);
  }
  s.entities.push_back("free#" + std::to_string(number));
}

namespace {

// Relaxed: only the test's own thread changes it, before its threads start and after they end.
std::atomic<bool> g_unshared{false};

// One thread's events and syslog lines while unshared; registered once per thread.
struct ThreadRecords {
  std::vector<Line> events;
  std::vector<Line> syslog;
};
std::vector<std::shared_ptr<ThreadRecords>>& thread_records() {
  static auto* all = new std::vector<std::shared_ptr<ThreadRecords>>;
  return *all;
}
// Shared with the list above, so the records outlive their thread until end_unshared() collects
// them.
thread_local std::shared_ptr<ThreadRecords> t_records;

// Takes the lock only for a thread's first record; later ones go to the thread's own lists without
// it, so recording adds no synchronisation between the threads.
ThreadRecords& mine() {
  if (!t_records) {
    t_records = std::make_shared<ThreadRecords>();
    const std::lock_guard<std::mutex> hold(state().lock);
    thread_records().push_back(t_records);
  }
  return *t_records;
}

}  // namespace

void begin_unshared() { g_unshared.store(true, std::memory_order_relaxed); }

// Call it once the threads have ended, as their lists are read without any lock they would take.
// The lines arrive grouped by thread, in order of registration, not in the order they happened.
void end_unshared() {
  g_unshared.store(false, std::memory_order_relaxed);
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  for (const auto& records : thread_records()) {
    s.events.insert(s.events.end(), records->events.begin(), records->events.end());
    s.syslog.insert(s.syslog.end(), records->syslog.begin(), records->syslog.end());
    // The lists are emptied but stay registered, so a thread that lives on can use them in the
    // next unshared phase.
    records->events.clear();
    records->syslog.clear();
  }
}

bool unshared() noexcept { return g_unshared.load(std::memory_order_relaxed); }

// While unshared, calls are dropped, whereas events and syslog lines are kept per thread.
void note_call(std::string call) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.calls.push_back(std::move(call));
}

void note_event(Line line) {
  if (unshared()) {
    mine().events.push_back(std::move(line));
    return;
  }
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.events.push_back(std::move(line));
}

void note_syslog(Line line) {
  if (unshared()) {
    mine().syslog.push_back(std::move(line));
    return;
  }
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.syslog.push_back(std::move(line));
}

std::vector<ContextCalls>& contexts() { return state().contexts; }
std::vector<std::string>& calls_outside_contexts() { return state().outside; }

namespace {

// The index of the open context `ctx`, or of the last one started when it is null; -1 for none.
long context_index(const State& s, const void* ctx) {
  // Newest first, so a null `ctx` takes the context started last that is still open. The caller
  // holds the lock.
  for (auto it = s.open_contexts.rbegin(); it != s.open_contexts.rend(); ++it) {
    if (ctx == nullptr || it->first == ctx) return static_cast<long>(it->second);
  }
  return -1;
}

}  // namespace

// A null `ctx` stands for a failed lu_start: it gets an entry, but is not open, so no later call
// finds it by address.
void context_started(const void* ctx, std::string modules) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.contexts.push_back({std::move(modules), {"lu_start"}});
  s.failed_start = -1;
  if (ctx != nullptr) {
    // Stores an index rather than a pointer, as `contexts` may move its elements when it grows.
    s.open_contexts.emplace_back(ctx, s.contexts.size() - 1);
  } else {
    s.failed_start = static_cast<long>(s.contexts.size() - 1);
  }
}

void context_ended(const void* ctx) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  for (auto it = s.open_contexts.begin(); it != s.open_contexts.end(); ++it) {
    if (it->first != ctx) continue;
    // Only the open mark goes away; the recorded calls stay for the test to read. The call is not
    // added to calls() here.
    s.contexts[it->second].calls.push_back("lu_end");
    s.open_contexts.erase(it);
    return;
  }
  s.outside.push_back("lu_end");
}

void entity_used(const void* ent, const void* ctx) {
  if (unshared() || ent == nullptr) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  const long index = context_index(s, ctx);
  // The latest use wins when an entity passes through several contexts.
  if (index >= 0) s.entity_context[ent] = static_cast<size_t>(index);
}

// Files a call under one context, trying in turn the lu_start that has just failed, the given
// context, the one that last used the entity, and the newest open one. A given context that is not
// open sends the call to `outside` without trying the rest.
void note_libuser(std::string call, const void* ctx, const void* ent) {
  if (unshared()) return;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.calls.push_back(call);
  long index = -1;
  // Cleared by whichever call comes next, so only an lu_error_free directly after the failed start
  // is assigned to it.
  const long failed_start = std::exchange(s.failed_start, -1);
  if (failed_start >= 0 && call == "lu_error_free") {
    index = failed_start;
  } else if (ctx != nullptr) {
    index = context_index(s, ctx);
  } else if (const auto it = s.entity_context.find(ent); ent != nullptr && it != s.entity_context.end()) {
    index = static_cast<long>(it->second);
  } else {
    index = context_index(s, nullptr);
  }
  if (index >= 0) {
    s.contexts[static_cast<size_t>(index)].calls.push_back(std::move(call));
  } else {
    s.outside.push_back(std::move(call));
  }
}

// Counts from 0 and only contexts started without modules: with modules "", "files", "", n = 1
// gives the third. Empty when there are fewer.
std::vector<std::string> operation_calls(size_t n) {
  for (const ContextCalls& c : contexts()) {
    if (!c.modules.empty()) continue;
    if (n-- == 0) return c.calls;
  }
  return {};
}

// Contexts started with modules, one after the other, then the calls outside any context; the
// result does not show how these interleaved.
std::vector<std::string> mend_calls() {
  std::vector<std::string> out;
  for (const ContextCalls& c : contexts()) {
    if (!c.modules.empty()) out.insert(out.end(), c.calls.begin(), c.calls.end());
  }
  out.insert(out.end(), calls_outside_contexts().begin(), calls_outside_contexts().end());
  return out;
}

std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    // A call shorter than the prefix compares unequal, so it needs no length check of its own.
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  }
  return out;
}

std::vector<std::string> release_calls() {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    if (c == "lu_error_free" || c == "lu_ent_free" || c == "lu_end") out.push_back(c);
  }
  return out;
}

int count(const std::string& call) {
  int n = 0;
  for (const auto& c : calls()) n += c == call ? 1 : 0;
  return n;
}

std::vector<std::string> event_texts() {
  std::vector<std::string> out;
  for (const auto& e : events()) out.push_back(e.text);
  return out;
}

std::vector<std::string> syslog_texts() {
  std::vector<std::string> out;
  for (const auto& e : syslog_lines()) out.push_back(e.text);
  return out;
}

void enable_all_classes(bool on) {
  for (bool& c : state().classes) c = on;
}

// `event_class` has to be 0 to 3, as it indexes the array directly.
void enable_class(int event_class, bool on) { state().classes[event_class] = on; }

void set_process(const std::string& name, int32_t pid) {
  state().name = name;
  state().pid = pid;
}

// Holds one fault per function name; arming the same name again replaces the earlier one.
void arm(const std::string& function, Fault fault) {
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  s.faults[function] = fault;
}

// The caller has to record its own call first, because the search for the `after` step leaves out
// the last recorded call. Nothing fires while unshared.
bool fires(const std::string& function, Fault* fault) {
  if (unshared()) return false;
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  auto it = s.faults.find(function);
  if (it == s.faults.end()) return false;
  const std::string& after = it->second.after;
  // The call itself is recorded already: the step named must come before it.
  if (!after.empty() && std::find(s.calls.begin(), s.calls.end() - (s.calls.empty() ? 0 : 1), after) ==
                            s.calls.end() - (s.calls.empty() ? 0 : 1)) {
    return false;
  }
  // Reached only once the `after` step has been seen, so earlier calls do not use up the count.
  // With nth 3, two calls pass and the third fires.
  if (--it->second.nth > 0) return false;
  // Copied out before the erase that makes the fault fire only once. Callers that need no details
  // pass null.
  if (fault != nullptr) *fault = it->second;
  s.faults.erase(it);
  return true;
}

namespace {

using Hooks = std::map<std::string, std::function<void(lu_ent*)>>;

// The pointer to member selects the `before` or the `after` map, so both kinds of hook share this
// code.
void set_hook(Hooks State::*hooks, const std::string& function,
              std::function<void(lu_ent*)> action) {
  State& s = state();
  const std::lock_guard<std::mutex> hold(s.lock);
  (s.*hooks)[function] = std::move(action);
}

void run_hook(Hooks State::*hooks, const std::string& function, lu_ent* ent) {
  if (unshared()) return;
  std::function<void(lu_ent*)> action;
  {
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.lock);
    auto it = (s.*hooks).find(function);
    if (it == (s.*hooks).end()) return;
    // Moved out and erased under the lock, then run after its release: the action may itself call
    // recording functions or set a new hook for the same function. Each hook runs once.
    action = std::move(it->second);
    (s.*hooks).erase(it);
  }
  action(ent);
}

}  // namespace

void before(const std::string& function, std::function<void(lu_ent*)> action) {
  set_hook(&State::before, function, std::move(action));
}

void run_before(const std::string& function, lu_ent* ent) {
  run_hook(&State::before, function, ent);
}

void after(const std::string& function, std::function<void(lu_ent*)> action) {
  set_hook(&State::after, function, std::move(action));
}

void run_after(const std::string& function, lu_ent* ent) { run_hook(&State::after, function, ent); }

// Takes no lock and leaves the unshared flag and the threads' own records alone, so call it
// between tests, after end_unshared().
void reset() {
  State& s = state();
  s.events.clear();
  s.syslog.clear();
  s.calls.clear();
  s.entities.clear();
  s.live_entities.clear();
  s.entities_made = 0;
  enable_all_classes(true);
  s.name = "testhost";
  s.pid = 4242;
  s.faults.clear();
  s.before.clear();
  s.after.clear();
  s.contexts.clear();
  s.outside.clear();
  s.open_contexts.clear();
  s.entity_context.clear();
  s.failed_start = -1;
}

// The pointer leads into the stored name, so it is good only until set_process() or reset()
// changes that.
const char* fake_process_name() { return state().name.c_str(); }
int32_t fake_process_id() { return state().pid; }
// The range check keeps an unknown class from reading outside the array; it counts as disabled.
bool fake_class_enabled(int c) { return c >= 0 && c < 4 && state().classes[c]; }

}  // namespace rec

// The device services as the library binds them in a test binary: recorded, steerable, and for
// the directory functions forwarding to our real device layer.
extern "C" {

int SYSLOG_flag_get(int module, int event_class) {
  // Recording allocates and may change errno; the caller must find it as it was.
  const int saved = errno;
  rec::note_call("SYSLOG_flag_get(" + std::to_string(module) + "," + std::to_string(event_class) +
                 ")");
  const bool on = module == 42 && rec::fake_class_enabled(event_class);
  errno = saved;
  return on ? 1 : 0;
}

void SYSLOG_message(int priority, const char* format, ...) {
  const int saved = errno;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  // After a failure the pointer's value is not defined, so it is set to null for the test below
  // and for free().
  if (vasprintf(&text, format, args) < 0) text = nullptr;
  va_end(args);
  rec::note_call("SYSLOG_message");
  rec::note_event({priority, text != nullptr ? text : "<vasprintf failed>"});
  free(text);
  errno = saved;
}

const char* lh_process_self_name_get(void) {
  rec::note_call("lh_process_self_name_get");
  return rec::fake_process_name();
}

int32_t lh_process_self_pid_get(void) {
  rec::note_call("lh_process_self_pid_get");
  return rec::fake_process_id();
}

int lh_dir_is_exist(const char* path) {
  rec::note_call(std::string("lh_dir_is_exist(") + path + ")");
  return passwd_device::dir_is_exist(path);
}

int lh_dir_create(const char* path, const lh_dir_options* options, int mode) {
  // Recorded before fires() is asked, which relies on that order.
  rec::note_call(std::string("lh_dir_create(") + path + ")");
  rec::Fault fault;
  if (rec::fires("lh_dir_create", &fault)) {
    // A fault armed without a code fails as a read-only file system would. Nothing is created in
    // either case.
    errno = fault.code != 0 ? fault.code : EROFS;
    return -1;
  }
  return passwd_device::dir_create(path, options, mode);
}

int lh_dir_chown_recursive(const char* path, uid_t uid, gid_t gid) {
  rec::note_call(std::string("lh_dir_chown_recursive(") + path + ")");
  // Passes no Fault, so a code armed for this function has no effect; the files keep their owners.
  if (rec::fires("lh_dir_chown_recursive")) return -1;
  return passwd_device::dir_chown_recursive(path, uid, gid);
}

size_t strlcpy(char* dst, const char* src, size_t size) {
  return passwd_device::bounded_copy(dst, src, size);
}

}  // extern "C"
