// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The system's text for an errno value, as strerror gives it, in a buffer of the caller's own:
// strerror may keep its text in a buffer that the whole process shares, which another thread's
// call would overwrite while a message is being made. For the texts of the account operations'
// events, which run in any thread:
//   error_event<kBaseHomedir>(kFn, [e = errno] { return ErrorText(e); });

#include <string.h>

namespace libpasswd {

class ErrorText {
 public:
  explicit ErrorText(int error) noexcept : text_(pick(strerror_r(error, buffer_, sizeof buffer_))) {}
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;

  [[nodiscard]] const char* c_str() const noexcept { return text_; }
  // A log argument takes it as its text (log/printable.hpp).
  operator const char*() const noexcept { return text_; }  // NOLINT(google-explicit-constructor)

 private:
  // The GNU strerror_r returns the text, which may or may not be in the buffer; the POSIX one
  // returns 0 once it has written the buffer.
  const char* pick(const char* text) const noexcept { return text; }
  const char* pick(int result) const noexcept { return result == 0 ? buffer_ : "Unknown error"; }

  char buffer_[256] = {};
  const char* text_;
};

}  // namespace libpasswd
