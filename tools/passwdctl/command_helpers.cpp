// SPDX-License-Identifier: LGPL-2.1-or-later
// What several families of subcommands share.
#include "command_helpers.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <optional>

#include "io/fd_util.hpp"
#include "libpasswd.h"
#include "privilege/priv_file.hpp"

namespace passwdctl {

void library_failed(const Invocation& inv, const std::string& what) {
  const int reason = passwd_last_error();
  fail(reason, what + ": " + passwd_strerror(reason) +
                   (inv.verbose ? " (the lines above say more)"
                                : "; the system log says more (or run again with --verbose)"));
}

bool SecretOptions::take(int option) {
  if (option == kOptPasswordStdin) password_stdin = true;
  else if (option == kOptHashStdin) hash_stdin = true;
  else return false;
  // The flag is stored before this test, so the second of the two options ends the subcommand in
  // either order.
  if (password_stdin && hash_stdin) bad_input("--password-stdin and --hash-stdin exclude each other");
  return true;
}

// A plain memset on an object about to die may be optimised away; explicit_bzero is not.
Hash::~Hash() { explicit_bzero(text_, sizeof text_); }

void Hash::from_password(const Secret& password) {
  constexpr int size = static_cast<int>(sizeof text_);
  const int result = passwd_encrypt_password_sha512(password.c_str(), nullptr, text_, size);
  if (result != 0 || std::memchr(text_, '\0', sizeof text_) == nullptr || text_[0] != '$') {
    // A hash of a fresh salt always fits and starts with its prefix.
    const int reason = result != 0 ? passwd_last_error() : PASSWD_E_INVALID;
    fail(reason, std::string("the password could not be hashed: ") + passwd_strerror(reason));
  }
}

void Hash::from_stdin() {
  Secret given;
  read_hash(given);
  // The longest hash that fits has 511 characters, because the copy below takes the terminating
  // null along.
  if (given.size() >= sizeof text_) bad_input("the hash is too long");
  std::memcpy(text_, given.c_str(), given.size() + 1);
}

namespace {

constexpr char kCryptAlphabet[] =
    "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// True when `hash` is a whole MD5-crypt or SHA-512-crypt string, one that a password can open:
// crypt, handed it as the setting, makes a hash of the same setting and the same length, and
// the checksum after the last '$' is of crypt's alphabet. A cut checksum ("$6$abc$def"), a salt
// longer than the method takes or rounds it would change all fail that.
bool complete_crypt_hash(const char* hash) {
  const bool md5 = std::strncmp(hash, "$1$", 3) == 0;
  if (!md5 && std::strncmp(hash, "$6$", 3) != 0) return false;
  const char* checksum = std::strrchr(hash, '$') + 1;
  if (checksum - hash <= 3 || std::strspn(checksum, kCryptAlphabet) != std::strlen(checksum)) {
    return false;
  }
  char again[512] = {};
  const auto function = md5 ? passwd_encrypt_password_md5 : passwd_encrypt_password_sha512;
  const bool same = function("probe", hash, again, static_cast<int>(sizeof again)) == 0 &&
                    std::memchr(again, '\0', sizeof again) != nullptr &&
                    std::strlen(again) == std::strlen(hash) &&
                    std::strncmp(again, hash, static_cast<size_t>(checksum - hash)) == 0;
  explicit_bzero(again, sizeof again);
  return same;
}

// What stays of a stored password field once its leading lock marks are gone.
const char* without_lock(const char* field) {
  while (*field == '!') ++field;
  return field;
}

}  // namespace

void Hash::stored_from_stdin() {
  from_stdin();
  if (!is_marker() && !complete_crypt_hash(without_lock(text_))) {
    bad_input("the hash is no complete MD5-crypt ($1$) or SHA-512-crypt ($6$) hash, nor a lock "
              "('!') or disable ('*') marker");
  }
}

bool Hash::is_marker() const {
  const char* rest = without_lock(text_);
  return (rest != text_ && *rest == '\0') || std::strcmp(rest, "*") == 0;
}

std::string hash_kind(const char* hash) {
  if (std::strncmp(hash, "$1$", 3) == 0) return "md5-crypt";
  if (std::strncmp(hash, "$5$", 3) == 0) return "sha256-crypt";
  if (std::strncmp(hash, "$6$", 3) == 0) return "sha512-crypt";
  if (std::strncmp(hash, "$y$", 3) == 0) return "yescrypt";
  if (std::strncmp(hash, "$2", 2) == 0) return "bcrypt";
  if (hash[0] == '$') return "crypt hash";
  if (hash[0] == '*') return "disabled";
  return "other";
}

void Hash::from_input(const SecretOptions& secret, const std::string& prompt) {
  if (secret.hash_stdin) {
    stored_from_stdin();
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
  return user;
}

std::optional<std::vector<std::string>> privilege_levels(const std::string& user,
                                                         std::string& problem) {
  using libpasswd::kPrivFile;
  std::vector<std::string> levels;
  const libpasswd::UniqueFd file(open(kPrivFile, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return levels;
    problem = std::string("cannot read ") + kPrivFile + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char block[16 * 1024];
  for (;;) {
    const ssize_t n = read(file.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      problem = std::string("cannot read ") + kPrivFile + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  // The scan calls back without exceptions: memory that runs out is told after it.
  bool no_memory = false;
  const bool whole = libpasswd::each_priv_level(
      text.data(), text.size(), user.c_str(), user.size(),
      [&](const char* level, size_t length) noexcept {
        try {
          levels.emplace_back(level, length);
        } catch (...) {
          no_memory = true;
        }
      });
  if (no_memory) throw std::bad_alloc();
  if (!whole) {
    problem = std::string(kPrivFile) + " holds a line without ':'";
    return std::nullopt;
  }
  return levels;
}

}  // namespace passwdctl
