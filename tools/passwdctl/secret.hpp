// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Passwords and ready hashes: where they come from (the terminal without echo, or standard
// input) and the buffer that holds one.

#include <cstddef>
#include <string>

namespace passwdctl {

// A password or other secret: a fixed buffer that is wiped when it goes away, never copied.
class Secret {
 public:
  static constexpr size_t kCapacity = 4096;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();
  const char* c_str() const { return buffer_; }
  size_t size() const { return size_; }
  bool operator==(const Secret& other) const;

 private:
  friend class SecretReader;
  char buffer_[kCapacity] = {};
  size_t size_ = 0;
};

// Where a subcommand takes its password from.
enum class SecretSource {
  Terminal,  // typed at the terminal, without echo
  Stdin,     // the first line of standard input (--password-stdin)
};

// Reads one password. `confirm` asks twice on the terminal. An empty password is refused.
void read_password(Secret& out, SecretSource source, const std::string& prompt, bool confirm);
// Reads a ready crypt hash from the first line of standard input (--hash-stdin) and checks that
// it cannot break the lines of the account files or the history file.
void read_hash(Secret& out);

}  // namespace passwdctl
