// SPDX-License-Identifier: LGPL-2.1-or-later
// Input of passwdctl: options, names, numbers, passwords and buffers, each checked before the
// library sees it.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli.hpp"
#include "io/fd_util.hpp"
#include "libpasswd.h"

namespace passwdctl {

int reason_status(int reason) {
  return reason > PASSWD_E_NONE && reason <= PASSWD_E_PARTIAL ? kExitUsage + reason : kExitNo;
}

void fail(int reason, std::string message) {
  throw Failure{reason_status(reason), std::move(message), reason};
}

void answer_no(std::string message) { throw Failure{kExitNo, std::move(message)}; }

void bad_input(std::string message) { throw Failure{kExitUsage, std::move(message)}; }

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte > 0x7e) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// ---- Options --------------------------------------------------------------------------------

namespace {

constexpr int kHelpOption = 0x100;
constexpr int kVerboseOption = 'v';

}  // namespace

Options::Options(Invocation& inv, const char* shortopts, std::vector<option> longopts,
                 const char* help)
    : inv_(inv), shortopts_(shortopts), longopts_(std::move(longopts)), help_(help) {
  shortopts_ += "vh";
  longopts_.push_back({"help", no_argument, nullptr, kHelpOption});
  longopts_.push_back({"verbose", no_argument, nullptr, kVerboseOption});
  longopts_.push_back({nullptr, 0, nullptr, 0});
  opterr = 0;  // this class words the messages itself, on one line
  optind = 0;  // start afresh on the subcommand's arguments
}

int Options::next() {
  for (;;) {
    const int previous = optind == 0 ? 1 : optind;
    const int c = getopt_long(inv_.argc, inv_.argv, shortopts_.c_str(), longopts_.data(), nullptr);
    if (c == kHelpOption || c == 'h') {
      std::fputs(help_, stdout);
      std::exit(kExitOk);
    }
    if (c == kVerboseOption) {
      inv_.verbose = true;
      continue;
    }
    if (c == '?' || c == ':') {
      // The offending element: optopt for a short option, otherwise the element getopt stopped
      // on (the one before optind, or the one it was looking at when it stayed put).
      const int index = optind > previous ? optind - 1 : previous;
      std::string option = index < inv_.argc ? inv_.argv[index] : "?";
      const bool is_long = option.compare(0, 2, "--") == 0;
      if (is_long) {
        const size_t equals = option.find('=');
        if (equals != std::string::npos) option.resize(equals);
      } else if (optopt != 0) {
        option = std::string("-") + static_cast<char>(optopt);
      }
      if (c == ':') bad_input("option " + quoted(option) + " needs a value");
      if (is_long && optopt != 0) bad_input("option " + quoted(option) + " takes no value");
      // The tool's own options, given after the command by mistake.
      const bool sandbox = option == "--sandbox" || option == "-s";
      if (sandbox || option == "--version" || option == "-V") {
        bad_input(quoted(option) + " is a global option: it goes before the command" +
                  (sandbox ? ", as in 'passwdctl --sandbox DIR " + std::string(inv_.command) + " ...'"
                           : std::string()));
      }
      bad_input("unknown option " + quoted(option));
    }
    return c;
  }
}

std::vector<std::string> Options::operands(std::initializer_list<const char*> names) {
  std::vector<std::string> out = rest();
  if (out.size() < names.size()) bad_input(std::string("missing ") + names.begin()[out.size()]);
  if (out.size() > names.size()) bad_input("unexpected argument " + quoted(out[names.size()]));
  return out;
}

std::vector<std::string> Options::rest() {
  std::vector<std::string> out;
  for (int i = optind; i < inv_.argc; ++i) out.emplace_back(inv_.argv[i]);
  return out;
}

// ---- Names and numbers ----------------------------------------------------------------------

void check_shell(const std::string& shell) {
  if (shell.find('\n') != std::string::npos || shell.find(':') != std::string::npos) {
    bad_input("--shell " + quoted(shell) + " contains ':' or a line feed");
  }
}

int parse_int(const char* text, const char* what, long min, long max) {
  const std::string range = " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  // strtol would skip leading white space and take a lone sign as 0; neither is a number here.
  if (text[0] == '\0' || std::isspace(static_cast<unsigned char>(text[0])) != 0) {
    bad_input(std::string(what) + ": " + quoted(text) + " is not a whole number");
  }
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') {
    bad_input(std::string(what) + ": " + quoted(text) + " is not a whole number");
  }
  if (errno == ERANGE || value < min || value > max) {
    bad_input(std::string(what) + ": " + quoted(text) + " is out of range" + range);
  }
  return static_cast<int>(value);
}

// ---- Secrets --------------------------------------------------------------------------------

Secret::~Secret() { explicit_bzero(buffer_, sizeof buffer_); }

bool Secret::operator==(const Secret& other) const {
  return size_ == other.size_ && std::memcmp(buffer_, other.buffer_, size_) == 0;
}

// Fills a Secret from a descriptor, one byte at a time so that nothing beyond the line is
// taken from the descriptor (and no copy is left in a stdio buffer).
class SecretReader {
 public:
  // Reads up to the line feed (not kept) or the end of input. Returns false at end of input
  // before any byte.
  static bool read_line(int fd, Secret& out, const char* what) {
    out.size_ = 0;
    bool any = false;
    for (;;) {
      char c;
      const ssize_t n = read(fd, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fail(PASSWD_E_STORAGE, std::string("cannot read the ") + what + ": " + std::strerror(errno));
      }
      if (n == 0) break;
      any = true;
      if (c == '\n') break;
      if (out.size_ + 1 >= Secret::kCapacity) {
        explicit_bzero(out.buffer_, sizeof out.buffer_);
        out.size_ = 0;
        bad_input(std::string("the ") + what + " is longer than " +
                  std::to_string(Secret::kCapacity - 1) + " bytes");
      }
      out.buffer_[out.size_++] = c;
    }
    out.buffer_[out.size_] = '\0';
    return any;
  }
};

namespace {

// The terminal whose echo is off while a password is typed, so that a signal can turn it on
// again before the process ends or stops, and its settings with echo off and the prompt, so
// that they come back when a stopped process is continued.
volatile sig_atomic_t g_tty_fd = -1;
struct termios g_tty_saved;
struct termios g_tty_quiet;
char g_prompt[256];
size_t g_prompt_length = 0;

void on_tty_signal(int sig) {
  const int saved_errno = errno;
  if (g_tty_fd >= 0) (void)tcsetattr(g_tty_fd, TCSAFLUSH, &g_tty_saved);
  // The signal's own action, at once: it is blocked while its handler runs.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  struct sigaction ours;
  (void)sigaction(sig, &action, &ours);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, sig);
  (void)sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  (void)raise(sig);
  // Still here: the signal stopped the process (Ctrl-Z) and it was continued (fg), or its stop
  // was discarded. Echo off again, the prompt anew, and this handler back in place.
  (void)sigprocmask(SIG_BLOCK, &just_this, nullptr);
  (void)sigaction(sig, &ours, nullptr);
  if (g_tty_fd >= 0) {
    (void)tcsetattr(g_tty_fd, TCSAFLUSH, &g_tty_quiet);
    (void)!write(g_tty_fd, g_prompt, g_prompt_length);
  }
  errno = saved_errno;
}

constexpr int kTtySignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// Owns /dev/tty with echo switched off; gives the terminal back as it found it.
class QuietTerminal {
 public:
  QuietTerminal() {
    fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      bad_input("no terminal to read the password from; write it to standard input and pass "
                "--password-stdin");
    }
    if (tcgetattr(fd_, &g_tty_saved) != 0) {
      const int e = errno;
      close(fd_);
      fail(PASSWD_E_STORAGE, std::string("cannot read the terminal settings: ") + std::strerror(e));
    }
    g_tty_quiet = g_tty_saved;
    g_tty_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    g_tty_quiet.c_lflag |= ECHONL;
    g_prompt_length = 0;
    struct sigaction action = {};
    action.sa_handler = on_tty_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &action, &old_[i]);
    g_tty_fd = fd_;
    if (tcsetattr(fd_, TCSAFLUSH, &g_tty_quiet) != 0) {
      const int e = errno;
      release();
      fail(PASSWD_E_STORAGE,
           std::string("cannot switch the terminal's echo off: ") + std::strerror(e));
    }
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;
  ~QuietTerminal() { release(); }

  void ask(const std::string& prompt, Secret& out) {
    const std::string text = prompt + ": ";
    // Shown again by the handler when a stopped run is continued (cut to the buffer).
    g_prompt_length = 0;
    const size_t kept = std::min(text.size(), sizeof g_prompt);
    std::memcpy(g_prompt, text.data(), kept);
    g_prompt_length = kept;
    (void)!write(fd_, text.data(), text.size());
    if (!SecretReader::read_line(fd_, out, "password")) bad_input("no password was typed");
  }

 private:
  void release() {
    if (fd_ < 0) return;
    (void)tcsetattr(fd_, TCSAFLUSH, &g_tty_saved);
    g_tty_fd = -1;
    for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &old_[i], nullptr);
    close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  struct sigaction old_[std::size(kTtySignals)] = {};
};

}  // namespace

void read_password(Secret& out, SecretSource source, const std::string& prompt, bool confirm) {
  if (source == SecretSource::Stdin) {
    if (!SecretReader::read_line(STDIN_FILENO, out, "password")) {
      bad_input("standard input holds no password");
    }
  } else {
    QuietTerminal tty;
    tty.ask(prompt, out);
    if (confirm && out.size() != 0) {
      Secret again;
      std::string retype = prompt;
      retype[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(retype[0])));
      tty.ask("Retype " + retype, again);
      if (!(again == out)) bad_input("the two passwords differ");
    }
  }
  if (out.size() == 0) bad_input("the password is empty");
  if (std::strlen(out.c_str()) != out.size()) bad_input("the password contains a null byte");
}

void read_hash(Secret& out) {
  if (!SecretReader::read_line(STDIN_FILENO, out, "hash")) {
    bad_input("standard input holds no hash");
  }
  if (out.size() == 0) bad_input("the hash is empty");
  // These bytes separate fields or records in the shadow file or the history file.
  for (size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out.c_str()[i]);
    if (c == ':' || c == ',' || c == '#' || c == '\0' || std::isspace(c) != 0 || c < 0x20 ||
        c == 0x7f) {
      bad_input("the hash contains ':', ',', '#', white space or a control character");
    }
  }
}

// ---- Buffers --------------------------------------------------------------------------------

Bytes::Bytes(size_t size) {
  if (size == 0) return;
  data_ = static_cast<unsigned char*>(std::calloc(size, 1));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = capacity_ = size;
}

Bytes::~Bytes() {
  if (data_ != nullptr) explicit_bzero(data_, capacity_);
  std::free(data_);
}

void Bytes::append(const unsigned char* bytes, size_t n) {
  if (size_ + n > capacity_) {
    // Grown by hand rather than realloc: the old block is wiped before it is given back.
    size_t capacity = capacity_ == 0 ? 4096 : capacity_;
    while (capacity < size_ + n) capacity *= 2;
    auto* bigger = static_cast<unsigned char*>(std::malloc(capacity));
    if (bigger == nullptr) throw std::bad_alloc();
    if (data_ != nullptr) {
      std::memcpy(bigger, data_, size_);
      explicit_bzero(data_, capacity_);
      std::free(data_);
    }
    data_ = bigger;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes, n);
  size_ += n;
}

void read_all_stdin(Bytes& out, size_t limit) {
  unsigned char chunk[4096];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      explicit_bzero(chunk, sizeof chunk);
      fail(PASSWD_E_STORAGE, std::string("cannot read standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > limit) {
      explicit_bzero(chunk, sizeof chunk);
      bad_input("standard input is longer than " + std::to_string(limit) + " bytes");
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  explicit_bzero(chunk, sizeof chunk);
}

void write_all_stdout(const unsigned char* bytes, size_t n) {
  if (!libpasswd::write_all(STDOUT_FILENO, bytes, n)) {
    fail(PASSWD_E_STORAGE, std::string("cannot write standard output: ") + std::strerror(errno));
  }
}

}  // namespace passwdctl
