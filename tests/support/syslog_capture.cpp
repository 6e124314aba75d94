// SPDX-License-Identifier: LGPL-2.1-or-later
// Interposes the system logger so that tests read each line as it would be written, byte for
// byte. The test binary's definitions come first in the dynamic linker's search order.
#include <errno.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "recorder.hpp"

namespace {

// syslog's own %m: the text of errno as it was at the call.
std::string expand_m(const char* format, int saved_errno) {
  std::string out;
  for (const char* p = format; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += "%%";
      ++p;
    } else if (p[0] == '%' && p[1] == 'm') {
      for (const char* e = std::strerror(saved_errno); *e != '\0'; ++e) {
        if (*e == '%') out += '%';
        out += *e;
      }
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

void record(int priority, const char* format, va_list args) {
  const int saved = errno;
  const std::string expanded = expand_m(format, saved);
  char* text = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  if (vasprintf(&text, expanded.c_str(), args) < 0) text = nullptr;
#pragma GCC diagnostic pop
  rec::note_syslog({priority, text != nullptr ? text : "<vasprintf failed>"});
  std::free(text);
  errno = saved;
}

}  // namespace

extern "C" {

void syslog(int priority, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

void vsyslog(int priority, const char* format, va_list args) { record(priority, format, args); }

void __syslog_chk(int priority, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  record(priority, format, args);
  va_end(args);
}

void __vsyslog_chk(int priority, int, const char* format, va_list args) {
  record(priority, format, args);
}

}  // extern "C"
