// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include "recorder.hpp"
#include "sandbox.hpp"

// Base of every test that touches accounts or the library's files: a fresh sandbox and empty
// records per test. Skips, with the reason, where the sandbox cannot be made, or fails there
// when PASSWD_REQUIRE_SANDBOX=1.
struct SandboxTest : ::testing::Test {
  void SetUp() override {
    if (!sandbox::inside_private_namespace()) {
      if (sandbox::required()) {
        GTEST_FAIL() << "PASSWD_REQUIRE_SANDBOX=1, but there is no private mount namespace: "
                     << sandbox::unavailable_reason();
      }
      GTEST_SKIP() << "no private mount namespace: " << sandbox::unavailable_reason();
    }
    sandbox::reset();
    rec::reset();
  }
};
