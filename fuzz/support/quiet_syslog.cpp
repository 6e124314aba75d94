// SPDX-License-Identifier: LGPL-2.1-or-later
// The fuzzers' system logger: every message is rendered, so that a format that does not fit its
// arguments shows up under the sanitizers, and dropped, so that millions of runs leave the
// machine's log alone. Defined in the executable, it takes the place of the C library's. It
// counts the lines whose rendered text holds a control character, C0 or a C1 one in UTF-8: a
// forged line would.
// The checked forms that an optimised build calls are replaced too; the header's own inline
// forms of them would clash with these definitions.
#undef _FORTIFY_SOURCE
#include <errno.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>

#include "fuzz_sandbox.hpp"

namespace {

long g_forgeable = 0;

void render(const char* format, va_list args) {
  const int saved = errno;
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int length = std::vsnprintf(text, sizeof text, format, args);
#pragma GCC diagnostic pop
  for (int i = 0; i < length && i < static_cast<int>(sizeof text) - 1; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xc2 && i + 1 < length && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;  // U+0080 to U+009F
    if (c < 0x20 || c == 0x7f || c1) {
      ++g_forgeable;
      break;
    }
  }
  errno = saved;
}

}  // namespace

long fuzz::log_lines_with_control_characters() { return g_forgeable; }

extern "C" {

void syslog(int /*priority*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  render(format, args);
  va_end(args);
}

void vsyslog(int /*priority*/, const char* format, va_list args) { render(format, args); }

void __syslog_chk(int /*priority*/, int /*flag*/, const char* format, ...) {
  va_list args;
  va_start(args, format);
  render(format, args);
  va_end(args);
}

void __vsyslog_chk(int /*priority*/, int /*flag*/, const char* format, va_list args) {
  render(format, args);
}

}  // extern "C"
