// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The reason for the result of the current call of an exported function, which
// passwd_last_error() hands to the calling thread: PASSWD_E_NONE from the call's start
// (at_boundary), and the code of the failure that ended the call. The first failure noted wins:
// what fails after it (a roll-back, a report that repeats an inner step's failure) does not
// change the reason. A step whose failure does not end the call runs apart (below), and the call
// says at its end what that failure made of its result.

#include "libpasswd.h"

namespace libpasswd {

// Sets the reason to PASSWD_E_NONE.
void clear_reason() noexcept;

// The reason noted so far; PASSWD_E_NONE when none.
[[nodiscard]] passwd_error current_reason() noexcept;

// Notes `reason` unless a failure of the call was noted before. errno stays as it is.
void note_failure(passwd_error reason) noexcept;

// note_failure(reason), then `result`: return fail(PASSWD_E_INVALID, -1);
template <class Result>
[[nodiscard]] Result fail(passwd_error reason, Result result) noexcept {
  note_failure(reason);
  return result;
}

// Runs `step`, a step whose failure the call goes on after, and returns its result: whatever
// reason the step notes is dropped, and the call's own stays as it was.
template <class Step>
auto apart(Step&& step) noexcept {
  const passwd_error saved = current_reason();
  clear_reason();
  auto result = step();
  clear_reason();
  note_failure(saved);
  return result;
}

}  // namespace libpasswd
