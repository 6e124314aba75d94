// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What several families of subcommands share: option values, the history depth, how a failed
// library call is told, where a password comes from, a hash held while it is used, and the
// privilege-level file as it is read.

#include <getopt.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "invocation.hpp"
#include "options.hpp"
#include "secret.hpp"
#include "text.hpp"

namespace passwdctl {

// Defaults of the options.
inline constexpr int kDefaultHistoryDepth = 5;
inline constexpr long kSecondsPerDay = 86400;

// Long options without a short form.
enum : int {
  kOptShell = 0x200,
  kOptHome,
  kOptPriv,
  kOptHistory,
  kOptGroup,
  kOptPasswordStdin,
  kOptHashStdin,
  kOptNoHistoryCheck,
  kOptLastChange,
  kOptLifetime,
  kOptDepth,
  kOptSetting,
  kOptShowHashes,
  kOptRemove,
  kOptJson,
};

inline constexpr option kJson = {"json", no_argument, nullptr, kOptJson};

inline constexpr option kPasswordStdin = {"password-stdin", no_argument, nullptr, kOptPasswordStdin};
inline constexpr option kHashStdin = {"hash-stdin", no_argument, nullptr, kOptHashStdin};

// A library call failed: its reason (passwd_last_error()) gives the status and ends the message,
// and the logs say more.
[[noreturn]] void library_failed(const Invocation& inv, const std::string& what);

// Where a subcommand's password comes from, as its options said.
struct SecretOptions {
  bool password_stdin = false;
  bool hash_stdin = false;

  // Takes --password-stdin and --hash-stdin; false for any other option.
  bool take(int option);
  SecretSource source() const { return password_stdin ? SecretSource::Stdin : SecretSource::Terminal; }
};

// A password hash, either given ready on standard input or made from a password.
class Hash {
 public:
  Hash() = default;
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash();
  // A SHA-512-crypt hash of `password` with a fresh salt.
  void from_password(const Secret& password);
  // A crypt string from standard input (--hash-stdin), as the history compares and records it.
  void from_stdin();
  // A password field for the shadow file from standard input (--hash-stdin): a complete
  // MD5-crypt or SHA-512-crypt hash, that hash locked ("!" in front), or a marker that no
  // password opens: "!" or "!!" (locked, no password), "*" or "!*" (disabled).
  void stored_from_stdin();
  // From standard input with --hash-stdin (as stored_from_stdin()), else from a password read
  // as `secret` says, asked for twice on the terminal.
  void from_input(const SecretOptions& secret, const std::string& prompt);
  const char* c_str() const { return text_; }
  // True for a lock or disable marker without a hash: no password, so nothing for the history.
  bool is_marker() const;

 private:
  char text_[512] = {};
};

// The kind of a crypt string by its prefix: "md5-crypt", "sha512-crypt", ..., "crypt hash" for
// another "$" form, "disabled" for "*...", "other" for the rest.
std::string hash_kind(const char* hash);

// The one operand, USER, of a subcommand without options of its own; checked as an account name.
std::string user_operand(Invocation& inv, const char* help);

// The levels of `user` in the privilege-level file, in the file's order, each as its line has it
// after the name's ':'; none without the file. Nothing when the file cannot be read or holds a
// line without ':' (which the library refuses to rewrite as well), and `problem` says which.
std::optional<std::vector<std::string>> privilege_levels(const std::string& user,
                                                         std::string& problem);

}  // namespace passwdctl
