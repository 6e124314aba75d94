// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "sandbox.hpp"

int main(int argc, char** argv) {
  // libuser's, strerror's and %m's texts follow the locale; the tests compare them byte for byte.
  setenv("LC_ALL", "C", 1);
  std::setlocale(LC_ALL, "C");
  // Before any thread exists: a mount namespace is per process only when unshared that early.
  if (!sandbox::enter()) {
    std::fprintf(stderr, "note: %s; the tests that need the sandbox skip\n",
                 sandbox::unavailable_reason().c_str());
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
