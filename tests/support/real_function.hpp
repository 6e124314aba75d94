// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The function `name` that a stand-in of the test binary hides: the next definition in the
// dynamic linker's search order (libuser's, the C library's). Aborts when there is none, as no
// stand-in can go on without it.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace rec {

template <class F>
F* real(const char* name) {
  void* fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "test stand-in: no real %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F*>(fn);
}

}  // namespace rec
