// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crypto_faults.hpp"

#include <crypt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/random.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "real_function.hpp"
#include "recorder.hpp"
#include "shadow_lock.hpp"

namespace {

using rec::real;

// strdup runs everywhere in the process, in every test binary: unless a failure is pending it
// only forwards, without touching the shared records.
std::atomic<bool> g_strdup_armed{false};
std::mutex g_strdup_mutex;
std::string* g_strdup_text = new std::string;  // never destroyed: strdup may run during exit

}  // namespace

namespace crypto_faults {

std::vector<std::string>& shadow_calls() {
  static auto* calls = new std::vector<std::string>;
  return *calls;
}

std::vector<bool>& shadow_stream_cloexec() {
  static auto* flags = new std::vector<bool>;
  return *flags;
}

std::atomic<bool> g_probe_shadow_lock{false};

void probe_shadow_lock(bool on) { g_probe_shadow_lock = on; }

std::vector<bool>& shadow_lock_during_reads() {
  static auto* seen = new std::vector<bool>;
  return *seen;
}

namespace {

std::mutex g_shadow_calls_mutex;

// From any thread: the listing runs in the stress tests too.
void note_shadow_call(const char* call) {
  if (rec::unshared()) return;
  const std::lock_guard<std::mutex> hold(g_shadow_calls_mutex);
  shadow_calls().push_back(call);
}

// Whether the descriptor of the stream the listing reads is closed on exec.
void note_shadow_stream(FILE* stream) {
  if (rec::unshared()) return;
  const int flags = fcntl(fileno(stream), F_GETFD);
  const std::lock_guard<std::mutex> hold(g_shadow_calls_mutex);
  // A failed fcntl gives -1, which has all bits set and would pass for FD_CLOEXEC, so the sign is
  // tested first.
  shadow_stream_cloexec().push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
}

}  // namespace

void fail_strdup_of(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_strdup_mutex);
  *g_strdup_text = text;
  // Set last, once the text is in place, because strdup looks at this flag before it takes the
  // mutex.
  g_strdup_armed = true;
}

void reset() {
  shadow_calls().clear();
  shadow_stream_cloexec().clear();
  shadow_lock_during_reads().clear();
  g_probe_shadow_lock = false;
  std::lock_guard<std::mutex> hold(g_strdup_mutex);
  g_strdup_armed = false;
  g_strdup_text->clear();
}

}  // namespace crypto_faults

using crypto_faults::note_shadow_call;

namespace {

// A re-entrant lookup of the C library, failing when `function` is armed.
template <class Entry>
int lookup(const char* function, int (*real_lookup)(const char*, Entry*, char*, size_t, Entry**),
           const char* name, Entry* entry, char* buffer, size_t size, Entry** result) {
  rec::Fault fault;
  if (rec::fires(function, &fault)) {
    *result = nullptr;
    return fault.code != 0 ? fault.code : EIO;
  }
  return real_lookup(name, entry, buffer, size, result);
}

}  // namespace

extern "C" {

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  static auto* fn = real<decltype(getrandom)>("getrandom");
  rec::Fault fault;
  if (rec::fires("getrandom", &fault)) {
    errno = fault.code != 0 ? fault.code : EIO;
    return -1;
  }
  return fn(buffer, length, flags);
}

// As a libcrypt built without the method answers: no setting, EINVAL.
char* crypt_gensalt_rn(const char* prefix, unsigned long count, const char* rbytes, int nrbytes,
                       char* output, int output_size) {
  static auto* fn = real<decltype(crypt_gensalt_rn)>("crypt_gensalt_rn");
  rec::Fault fault;
  if (rec::fires("crypt_gensalt_rn", &fault)) {
    errno = fault.code != 0 ? fault.code : EINVAL;
    return nullptr;
  }
  char* made = fn(prefix, count, rbytes, nrbytes, output, output_size);
  // rec::arm("short_salt", {.code = N}): the setting made lacks its last N characters (1 by
  // default), as from a libcrypt that would want more random bytes for a whole salt.
  if (made != nullptr && rec::fires("short_salt", &fault)) {
    const size_t cut = fault.code > 0 ? static_cast<size_t>(fault.code) : 1;
    const size_t length = std::strlen(made);
    made[length > cut ? length - cut : 0] = '\0';
  }
  return made;
}

// rec::arm("crypt_token"): the next crypt_rn answers a failure token ("*0") for any setting,
// as the crypt of some C libraries does where libxcrypt's answers null.
char* crypt_rn(const char* phrase, const char* setting, void* data, int size) {
  static auto* fn = real<decltype(crypt_rn)>("crypt_rn");
  static char token[] = "*0";
  if (rec::fires("crypt_token")) return token;
  return fn(phrase, setting, data, size);
}

// rec::arm("getspnam_r", {.code = ENOMEM}), rec::arm("getpwnam_r", ...): the next lookup finds
// nothing and answers the code (EIO by default), as the C library does when a source cannot be
// read or memory ran out.
int getspnam_r(const char* name, struct spwd* entry, char* buffer, size_t size,
               struct spwd** result) {
  static auto* fn = real<decltype(getspnam_r)>("getspnam_r");
  return lookup("getspnam_r", fn, name, entry, buffer, size, result);
}

int getpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t size,
               struct passwd** result) {
  static auto* fn = real<decltype(getpwnam_r)>("getpwnam_r");
  return lookup("getpwnam_r", fn, name, entry, buffer, size, result);
}

// As a libcrypt answers that runs a method of the prefix: CRYPT_SALT_OK, or the armed code.
int crypt_checksalt(const char* setting) {
  static auto* fn = real<decltype(crypt_checksalt)>("crypt_checksalt");
  rec::Fault fault;
  if (rec::fires("crypt_checksalt", &fault)) return fault.code;
  return fn(setting);
}

int lckpwdf(void) {
  static auto* fn = real<decltype(lckpwdf)>("lckpwdf");
  note_shadow_call("lckpwdf");
  return fn();
}

int ulckpwdf(void) {
  static auto* fn = real<decltype(ulckpwdf)>("ulckpwdf");
  note_shadow_call("ulckpwdf");
  return fn();
}

void setspent(void) {
  static auto* fn = real<decltype(setspent)>("setspent");
  note_shadow_call("setspent");
  fn();
}

void endspent(void) {
  static auto* fn = real<decltype(endspent)>("endspent");
  note_shadow_call("endspent");
  fn();
}

int fgetspent_r(FILE* stream, struct spwd* entry, char* buffer, size_t size, struct spwd** result) {
  static auto* fn = real<decltype(fgetspent_r)>("fgetspent_r");
  note_shadow_call("fgetspent_r");
  crypto_faults::note_shadow_stream(stream);
  if (crypto_faults::g_probe_shadow_lock.load()) {
    crypto_faults::shadow_lock_during_reads().push_back(shadow_lock::held_elsewhere());
  }
  // rec::arm("fgetspent_r", {.nth = N, .code = EIO}): the Nth read fails as a disk would.
  rec::Fault fault;
  if (rec::fires("fgetspent_r", &fault)) {
    *result = nullptr;
    return fault.code != 0 ? fault.code : EIO;
  }
  return fn(stream, entry, buffer, size, result);
}

char* strdup(const char* text) {
  static auto* fn = real<decltype(strdup)>("strdup");
  // The first look takes no mutex and keeps ordinary calls cheap. The flag is read again under the
  // mutex, since another thread may have used up the failure in between.
  if (g_strdup_armed.load()) {
    std::lock_guard<std::mutex> hold(g_strdup_mutex);
    if (g_strdup_armed && *g_strdup_text == text) {
      g_strdup_armed = false;
      errno = ENOMEM;
      return nullptr;
    }
  }
  return fn(text);
}

}  // extern "C"
