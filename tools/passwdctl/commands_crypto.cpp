// SPDX-License-Identifier: LGPL-2.1-or-later
// The subcommands of hashes, password checks and the buffer cipher.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_helpers.hpp"
#include "bytes.hpp"
#include "commands.hpp"
#include "json.hpp"
#include "libpasswd.h"

namespace passwdctl {

namespace {

// The buffer cipher's input is held in memory, whole.
constexpr size_t kCipherLimit = 64u << 20;

}  // namespace

// ---- hash -----------------------------------------------------------------------------------

const char kHashHelp[] =
    "usage: passwdctl hash [--setting SETTING] [--password-stdin] md5|sha512\n"
    "\n"
    "Prints the MD5-crypt or SHA-512-crypt hash of a password, with a fresh salt or with\n"
    "SETTING (a complete setting such as \"$6$somesalt\", or a stored hash), which then decides\n"
    "the method; standard error then names the method it chose.\n"
    "\n"
    "  --setting SETTING  hash with this setting instead of a fresh salt\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin the password is typed at the terminal without echo.\n";

int hash(Invocation& inv) {
  Options opts(inv, ":",
               {{"setting", required_argument, nullptr, kOptSetting}, kPasswordStdin}, kHashHelp);
  std::string setting;
  bool have_setting = false;
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (secret.take(c)) continue;
    if (c == kOptSetting) {
      setting = opts.argument();
      have_setting = true;
    }
  }
  const std::string method = opts.operands({"METHOD (md5 or sha512)"})[0];
  if (method != "md5" && method != "sha512") {
    bad_input("unknown method " + quoted(method) + "; use md5 or sha512");
  }
  begin(inv);
  const auto function = method == "md5" ? passwd_encrypt_password_md5 : passwd_encrypt_password_sha512;
  Secret password;
  read_password(password, secret.source(), "Password", false);
  char out[512] = {};
  const int result = function(password.c_str(), have_setting ? setting.c_str() : nullptr, out,
                              static_cast<int>(sizeof out));
  // crypt answers a setting it cannot use with a failure token beginning with '*'.
  if (result != 0 || out[0] == '*' || std::memchr(out, '\0', sizeof out) == nullptr) {
    const int reason = result != 0 ? passwd_last_error() : PASSWD_E_INVALID;
    fail(reason, reason == PASSWD_E_INVALID && have_setting
                     ? "crypt cannot hash with the setting " + quoted(setting)
                     : std::string("the password could not be hashed: ") + passwd_strerror(reason));
  }
  std::printf("%s\n", out);
  if (have_setting) {
    // The setting decides, whichever method was named: say which it was.
    const std::string chosen = hash_kind(out);
    const bool named = chosen == (method == "md5" ? "md5-crypt" : "sha512-crypt");
    std::fflush(stdout);
    std::fprintf(stderr, "%s: hash: the setting chose %s%s\n", kProgram, chosen.c_str(),
                 named ? "" : (", not " + method).c_str());
  }
  explicit_bzero(out, sizeof out);
  return kExitOk;
}

// ---- verify ---------------------------------------------------------------------------------

const char kVerifyHelp[] =
    "usage: passwdctl verify [--password-stdin] [--json] USER\n"
    "\n"
    "Checks a password against the shadow entry of USER: exits 0 when it matches, 1 when not.\n"
    "\n"
    "  --password-stdin   read the password from the first line of standard input\n"
    "  --json             print one JSON object: {\"user\": USER, \"match\": true or false}, or\n"
    "                     the reason of a failure\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n"
    "\n"
    "Without --password-stdin the password is typed at the terminal without echo.\n";

int verify(Invocation& inv) {
  Options opts(inv, ":", {kPasswordStdin, kJson}, kVerifyHelp);
  SecretOptions secret;
  for (int c; (c = opts.next()) != -1;) {
    if (!secret.take(c)) inv.json = inv.json || c == kOptJson;
  }
  const std::string user = opts.operands({"USER"})[0];
  begin(inv);
  Secret password;
  read_password(password, secret.source(), "Password of " + shown(user), false);
  const int result = passwd_validate_password(user.c_str(), password.c_str());
  const int reason = passwd_last_error();
  if (inv.json && (result == 0 || result == 1)) {
    print_json(JsonObject().text("user", user).boolean("match", result == 1));
    return result == 1 ? kExitOk : kExitNo;
  }
  switch (result) {
    case 1:
      std::printf("password of %s matches\n", shown(user).c_str());
      return kExitOk;
    case 0: answer_no("the password of " + quoted(user) + " does not match");
    case -2:
      if (reason == PASSWD_E_NO_USER) fail(reason, "no shadow entry for " + quoted(user));
      break;
    case -3:
      if (reason == PASSWD_E_NO_PASSWORD) {
        fail(reason, "the stored password of " + quoted(user) +
                         " is locked or disabled; no password matches it");
      }
      break;
  }
  fail(reason, std::string("the password could not be verified: ") + passwd_strerror(reason));
}

// ---- encrypt, decrypt -----------------------------------------------------------------------

const char kEncryptHelp[] =
    "usage: passwdctl encrypt < PLAIN > CIPHER\n"
    "\n"
    "Encrypts standard input to standard output with the library's buffer cipher (DES in\n"
    "CFB-64 mode under the key and IV the library was built with). The output has as many\n"
    "bytes as the input. At most 64 MiB.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

const char kDecryptHelp[] =
    "usage: passwdctl decrypt < CIPHER > PLAIN\n"
    "\n"
    "Decrypts standard input to standard output with the library's buffer cipher: the\n"
    "reverse of encrypt, under the same key and IV. At most 64 MiB.\n"
    "\n"
    "  -v, --verbose      show the library's system-log lines\n"
    "  -h, --help         show this help\n";

namespace {

int cipher(Invocation& inv, bool encrypt) {
  Options opts(inv, ":", {}, encrypt ? kEncryptHelp : kDecryptHelp);
  while (opts.next() != -1) {
  }
  opts.operands({});
  begin(inv);
  const auto function = encrypt ? passwd_des_encrypt : passwd_des_decrypt;
  Bytes in;
  read_all_stdin(in, kCipherLimit);
  Bytes out(in.size());
  if (in.size() == 0) return kExitOk;
  if (function(in.data(), out.data(), static_cast<long>(in.size())) != 0) {
    const int reason = passwd_last_error();
    if (reason == PASSWD_E_KEY) {
      fail(reason, "the buffer cipher refused its key: this build has no usable DES key "
                   "(configure the build with -DPASSWD_DES_KEY_FILE=FILE: the key and IV in a "
                   "file only its owner may read)");
    }
    fail(reason, std::string("the buffer cipher failed: ") + passwd_strerror(reason));
  }
  write_all_stdout(out.data(), out.size());
  return kExitOk;
}

}  // namespace

int encrypt(Invocation& inv) { return cipher(inv, true); }
int decrypt(Invocation& inv) { return cipher(inv, false); }

}  // namespace passwdctl
