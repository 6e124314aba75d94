// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

namespace libpasswd {

// Runs the body of an exported function so that no exception crosses the C boundary. The
// bodies throw nothing of their own; what can arrive is std::bad_alloc from the standard
// library, which becomes the function's failure result.
template <class Result, class Body>
Result at_boundary(Result failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

}  // namespace libpasswd
