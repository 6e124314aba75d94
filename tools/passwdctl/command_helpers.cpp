// SPDX-License-Identifier: LGPL-2.1-or-later
// What several families of subcommands share.
#include "command_helpers.hpp"

#include <cstring>
#include <optional>

#include "libpasswd.h"
#include "sandbox/lines.hpp"

namespace passwdctl {

namespace {

constexpr char kPrivilegeFile[] = "/etc/users_priv_lvl";

}  // namespace

void library_failed(const Invocation& inv, const std::string& what) {
  fail(what + (inv.verbose ? " (the lines above say why)"
                           : "; the system log says why (or run again with --verbose)"));
}

bool SecretOptions::take(int option) {
  if (option == kOptPasswordStdin) password_stdin = true;
  else if (option == kOptHashStdin) hash_stdin = true;
  else return false;
  if (password_stdin && hash_stdin) bad_input("--password-stdin and --hash-stdin exclude each other");
  return true;
}

Hash::~Hash() { explicit_bzero(text_, sizeof text_); }

void Hash::from_password(const Secret& password) {
  constexpr int size = static_cast<int>(sizeof text_);
  if (passwd_encrypt_password_sha512(password.c_str(), nullptr, text_, size) != 0 ||
      std::memchr(text_, '\0', sizeof text_) == nullptr || text_[0] != '$') {
    fail("the password could not be hashed");
  }
}

void Hash::from_stdin() {
  Secret given;
  read_hash(given);
  if (given.size() >= sizeof text_) bad_input("the hash is too long");
  std::memcpy(text_, given.c_str(), given.size() + 1);
}

void Hash::from_input(const SecretOptions& secret, const std::string& prompt) {
  if (secret.hash_stdin) {
    from_stdin();
  } else {
    Secret password;
    read_password(password, secret.source(), prompt, true);
    from_password(password);
  }
}

std::string user_operand(Invocation& inv, const char* help) {
  Options opts(inv, ":", {}, help);
  while (opts.next() != -1) {
  }
  std::string user = opts.operands({"USER"})[0];
  check_name(user, "account name");
  return user;
}

std::vector<std::string> privilege_levels(const std::string& user) {
  std::vector<std::string> levels;
  const auto lines = support::sandbox::read_lines(kPrivilegeFile);
  if (!lines) return levels;
  for (const std::string& line : *lines) {
    if (support::sandbox::names(line, user)) levels.push_back(line.substr(user.size() + 1));
  }
  return levels;
}

}  // namespace passwdctl
