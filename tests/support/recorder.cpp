#include "recorder.hpp"

#include <errno.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "device.hpp"

namespace rec {
namespace {

struct State {
  std::vector<Line> events;
  std::vector<Line> syslog;
  std::vector<std::string> calls;
  std::vector<std::string> entities;
  std::map<const void*, int> live_entities;  // entity -> its number, while it lives
  int entities_made = 0;
  bool classes[4] = {true, true, true, true};
  std::string name = "testhost";
  int32_t pid = 4242;
  std::map<std::string, Fault> faults;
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

void entity_made(const void* ent) {
  State& s = state();
  const int number = ++s.entities_made;
  s.live_entities[ent] = number;
  s.entities.push_back("new#" + std::to_string(number));
}

void entity_freed(const void* ent) {
  State& s = state();
  const auto it = s.live_entities.find(ent);
  int number = 0;
  if (it != s.live_entities.end()) {
    number = it->second;
    s.live_entities.erase(it);
  }
  s.entities.push_back("free#" + std::to_string(number));
}

std::vector<std::string> calls_starting(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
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

void enable_class(int event_class, bool on) { state().classes[event_class] = on; }

void set_process(const std::string& name, int32_t pid) {
  state().name = name;
  state().pid = pid;
}

void arm(const std::string& function, Fault fault) { state().faults[function] = fault; }

bool fires(const std::string& function, Fault* fault) {
  auto it = state().faults.find(function);
  if (it == state().faults.end()) return false;
  if (--it->second.nth > 0) return false;
  if (fault != nullptr) *fault = it->second;
  state().faults.erase(it);
  return true;
}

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
}

const char* fake_process_name() { return state().name.c_str(); }
int32_t fake_process_id() { return state().pid; }
bool fake_class_enabled(int c) { return c >= 0 && c < 4 && state().classes[c]; }

}  // namespace rec

// The device services as the library binds them in a test binary: recorded, steerable, and for
// the directory functions forwarding to our real device layer.
extern "C" {

int SYSLOG_flag_get(int module, int event_class) {
  const int saved = errno;
  rec::calls().push_back("SYSLOG_flag_get(" + std::to_string(module) + "," +
                         std::to_string(event_class) + ")");
  const bool on = module == 42 && rec::fake_class_enabled(event_class);
  errno = saved;
  return on ? 1 : 0;
}

void SYSLOG_message(int priority, const char* format, ...) {
  const int saved = errno;
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  if (vasprintf(&text, format, args) < 0) text = nullptr;
  va_end(args);
  rec::calls().push_back("SYSLOG_message");
  rec::events().push_back({priority, text != nullptr ? text : "<vasprintf failed>"});
  free(text);
  errno = saved;
}

const char* lh_process_self_name_get(void) {
  rec::calls().push_back("lh_process_self_name_get");
  return rec::fake_process_name();
}

int32_t lh_process_self_pid_get(void) {
  rec::calls().push_back("lh_process_self_pid_get");
  return rec::fake_process_id();
}

int lh_dir_is_exist(const char* path) {
  rec::calls().push_back(std::string("lh_dir_is_exist(") + path + ")");
  return passwd_device::dir_is_exist(path);
}

int lh_dir_create(const char* path, const lh_dir_options* options, int mode) {
  rec::calls().push_back(std::string("lh_dir_create(") + path + ")");
  rec::Fault fault;
  if (rec::fires("lh_dir_create", &fault)) {
    errno = fault.code != 0 ? fault.code : EROFS;
    return -1;
  }
  return passwd_device::dir_create(path, options, mode);
}

int lh_dir_chown_recursive(const char* path, uid_t uid, gid_t gid) {
  rec::calls().push_back(std::string("lh_dir_chown_recursive(") + path + ")");
  if (rec::fires("lh_dir_chown_recursive")) return -1;
  return passwd_device::dir_chown_recursive(path, uid, gid);
}

size_t strlcpy(char* dst, const char* src, size_t size) {
  return passwd_device::bounded_copy(dst, src, size);
}

}  // extern "C"
