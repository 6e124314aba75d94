// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Base of the history tests: a fresh sandbox with the empty history folder, helpers for the
// history file and its neighbours, and the check, after every test, that no temporary file of
// a rewrite is left in the folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixture.hpp"
#include "sandbox.hpp"
#include "sandbox/files.hpp"

namespace history_test {

inline constexpr const auto& kFolder = sandbox::kHistoryFolder;
using sandbox::kHistory;
inline constexpr const auto& kBackup = sandbox::kHistoryBackup;
inline constexpr const auto& kLock = sandbox::kHistoryLock;

// The names in the history folder, sorted; empty when the folder is missing.
inline std::vector<std::string> folder_entries() {
  return support::sandbox::folder_entries(kFolder).value_or(std::vector<std::string>{});
}

inline std::vector<std::string> temp_files() {
  std::vector<std::string> out;
  for (const auto& name : folder_entries()) {
    if (name.rfind("opasswd.tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

inline void write_history(std::string_view bytes, mode_t mode = 0600) {
  sandbox::write_file(kHistory, bytes, mode);
}

inline std::string history() { return sandbox::read_file(kHistory); }
inline std::string backup() { return sandbox::read_file(kBackup); }

struct HistoryTest : SandboxTest {
  void TearDown() override {
    if (sandbox::inside_private_namespace()) {
      EXPECT_THAT(temp_files(), ::testing::IsEmpty()) << "a rewrite left its temporary file";
    }
  }
};

}  // namespace history_test
