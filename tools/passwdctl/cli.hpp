// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Shared pieces of passwdctl: how a subcommand fails, how it reads its options, and how it takes
// names, numbers and secrets from the person at the keyboard.

#include <getopt.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace passwdctl {

inline constexpr char kProgram[] = "passwdctl";

// Exit statuses: 0, 1 and 2, and from 3 up one for each reason of the library (passwdctl(8)).
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;     // a negative answer: no match, in the history, not met
inline constexpr int kExitUsage = 2;  // bad usage or bad input; nothing was done
// The status of a failure for `reason`, a code of enum passwd_error: 2 + the code, so
// PASSWD_E_INVALID is 3 and PASSWD_E_PARTIAL 19. A value that is no code (the library gives
// none for a failure) is kExitNo.
[[nodiscard]] int reason_status(int reason);

// A subcommand ends with this when it cannot go on; main() prints "passwdctl: CMD: message" as
// the one line on standard error (and, with --json, the reason on standard output) and exits
// with `status`.
struct Failure {
  int status;
  std::string message;
  int reason = 0;  // the reason of a failure, 0 for a negative answer and for bad usage
};

// The operation failed for `reason`, the library's (passwd_last_error()) or, for what the tool
// finds itself, the one of the same meaning.
[[noreturn]] void fail(int reason, std::string message);
// The answer is "no" (kExitNo).
[[noreturn]] void answer_no(std::string message);
[[noreturn]] void bad_input(std::string message);   // kExitUsage

// A text from outside as it may be shown in a message: in single quotes, control characters and
// bytes above 0x7e escaped, so that a line feed in a name cannot split the one error line.
std::string quoted(std::string_view text);

// What a subcommand runs with.
struct Invocation {
  const char* command = nullptr;  // the subcommand's name
  int argc = 0;                   // its arguments, argv[0] being the subcommand
  char** argv = nullptr;
  bool verbose = false;
  bool json = false;              // --json: the answer, or the reason, as one JSON object
  std::string sandbox;            // the sandbox folder, empty when the real files are used
};

// Called by each subcommand once its input is checked, before it reads or changes anything:
// enters the sandbox when one was asked for and opens the system log (main.cpp).
void begin(Invocation& inv);

// getopt_long over a subcommand's arguments. Unknown options and missing option arguments end
// the subcommand with a usage failure; --help prints the subcommand's help and exits 0;
// --verbose is accepted by every subcommand. `shortopts` must begin with ':' (or "+:" to stop
// at the first operand).
class Options {
 public:
  Options(Invocation& inv, const char* shortopts, std::vector<option> longopts, const char* help);
  // The next option's value (as in the option table), or -1 after the last one.
  int next();
  const char* argument() const { return optarg; }
  // The operands after the options; exactly `count` of them, named in `names` for messages.
  std::vector<std::string> operands(std::initializer_list<const char*> names);
  // Every remaining operand, as many as there are.
  std::vector<std::string> rest();

 private:
  Invocation& inv_;
  std::string shortopts_;
  std::vector<option> longopts_;
  const char* help_;
};

// Checks of input, before anything reaches the library. `what` names the input in messages
// ("--priv"). Names are the library's to judge: passwdctl passes them on as given.
void check_shell(const std::string& shell);
int parse_int(const char* text, const char* what, long min, long max);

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

// Standard input, whole, into a buffer that is wiped when it goes away; and the reverse.
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(size_t size);
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes();
  unsigned char* data() { return data_; }
  size_t size() const { return size_; }
  void append(const unsigned char* bytes, size_t n);

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
void read_all_stdin(Bytes& out, size_t limit);
void write_all_stdout(const unsigned char* bytes, size_t n);

// The subcommands, in the table of commands.cpp.
struct Command {
  const char* name;
  const char* summary;  // one line for the tool's --help
  const char* help;     // the subcommand's --help text
  int (*run)(Invocation&);
};
const std::vector<Command>& commands();

}  // namespace passwdctl
