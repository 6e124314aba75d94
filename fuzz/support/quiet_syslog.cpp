// The fuzzers' system logger: every message is rendered, so that a format that does not fit its
// arguments shows up under the sanitizers, and dropped, so that millions of runs leave the
// machine's log alone. Defined in the executable, it takes the place of the C library's.
#include <errno.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace {

void render(const char* format, va_list args) {
  const int saved = errno;
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  (void)std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  errno = saved;
}

}  // namespace

extern "C" {

void syslog(int /*priority*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  render(format, args);
  va_end(args);
}

void vsyslog(int /*priority*/, const char* format, va_list args) { render(format, args); }

}  // extern "C"
