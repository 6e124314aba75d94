// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include "frame/reason.hpp"

namespace libpasswd {

// Runs the body of an exported function so that no exception crosses the C boundary, with the
// calling thread's reason cleared first (frame/reason.hpp). The bodies throw nothing of their
// own; what can arrive is std::bad_alloc from the standard library, which becomes the function's
// failure result with PASSWD_E_NOMEM.
template <class Result, class Body>
Result at_boundary(Result failure, Body&& body) noexcept {
  clear_reason();
  try {
    return body();
  } catch (...) {
    note_failure(PASSWD_E_NOMEM);
    return failure;
  }
}

}  // namespace libpasswd
