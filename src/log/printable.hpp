// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Texts from outside the library (account and group names, paths, libuser's error texts, the
// host's process name) as they go into a log line. The device's event log and the system log
// keep one message per line, so a name holding a line feed would start a line of its own that
// reads like another message. Every such text goes through Printable, here and nowhere else:
// the event helpers and the diagnostic checks (log/report.hpp), and the system-log lines of the
// history and the account lookup.

#include <syslog.h>

#include <cstddef>
#include <type_traits>
#include <utility>

namespace libpasswd {

// A text with each control character and each backslash written as "\x" and two lower-case hex
// digits: a line feed becomes "\x0a", a backslash "\x5c", so that "\x" in a line always starts
// an escape. The text is read as UTF-8 where it is well-formed and byte by byte elsewhere.
// Control characters are the bytes below 0x20 and 0x7f; the C1 controls U+0080 to U+009F,
// written whole (U+009B, 0xc2 0x9b, becomes "\xc2\x9b", so that no line holds a lead byte
// without the rest of its character); and a byte 0x80 to 0x9f that is no part of a UTF-8
// character, which a reader in an 8-bit character set takes as a C1 control (0x9b is CSI).
// Every other character and byte stays as it is. A text without anything to escape is used as
// it is, with no copy, so that the message of an ordinary name stays byte for byte what it was.
class Printable {
 public:
  explicit Printable(const char* text) noexcept;
  Printable(const Printable&) = delete;
  Printable& operator=(const Printable&) = delete;
  ~Printable();

  // The text to print; null when the text given was null.
  [[nodiscard]] const char* c_str() const noexcept { return text_; }

 private:
  const char* text_;
  char* heap_ = nullptr;
  // Holds the escaped form of a short text without an allocation.
  char inline_[256];
};

// What an argument of a log line becomes: a Printable for a text, the value itself otherwise.
template <class T>
auto printable(T&& value) noexcept {
  if constexpr (std::is_convertible_v<T, const char*>) {
    return Printable(value);
  } else {
    return std::decay_t<T>(std::forward<T>(value));
  }
}

// What is handed to the formatting function for it. For a Printable the first is chosen, as a
// function that is no template.
inline const char* log_arg(const Printable& text) noexcept { return text.c_str(); }
template <class T>
T log_arg(T value) noexcept {
  return value;
}

// syslog at priority 3 (no facility bits: the host's facility applies), every argument made
// printable. errno is the caller's at the call, so that "%m" tells its failure. The format is a
// named constant given as the template argument, so that the compiler checks it against the
// arguments as it does for syslog itself: log_error<kBadHash>(user).
template <const char* Format, class... Args>
void log_error(Args&&... args) noexcept {
  syslog(LOG_ERR, Format, log_arg(printable(std::forward<Args>(args)))...);
}

}  // namespace libpasswd
