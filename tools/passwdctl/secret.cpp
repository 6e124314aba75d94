// SPDX-License-Identifier: LGPL-2.1-or-later
// Passwords typed at the terminal without echo or read from standard input, and ready hashes.
#include "secret.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>  // explicit_bzero
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <cstring>
#include <iterator>

#include "failure.hpp"
#include "libpasswd.h"

namespace passwdctl {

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

// What the signal handler needs while echo is off: the terminal, so that it can turn echo on
// again before the process ends or stops, and its settings with echo off and the prompt, so
// that they come back when a stopped process is continued. The handler may run between any two
// instructions of the code that changes them, so it reaches them through two flags only, `fd`
// and `prompt_length`, of type volatile sig_atomic_t: each is set after what it covers is
// complete and cleared before that changes, with a signal fence on either side that keeps the
// compiler from moving the plain writes across it.
struct TerminalState {
  volatile sig_atomic_t fd = -1;  // from 0 up: `saved` and `quiet` are complete
  struct termios saved = {};
  struct termios quiet = {};
  char prompt[256] = {};
  volatile sig_atomic_t prompt_length = 0;  // above 0: that many bytes of `prompt` are complete
};
TerminalState g_tty;

void fence() { std::atomic_signal_fence(std::memory_order_seq_cst); }

void on_tty_signal(int sig) {
  const int saved_errno = errno;
  const int fd = g_tty.fd;
  fence();
  if (fd >= 0) (void)tcsetattr(fd, TCSAFLUSH, &g_tty.saved);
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
  if (fd >= 0) {
    (void)tcsetattr(fd, TCSAFLUSH, &g_tty.quiet);
    const sig_atomic_t length = g_tty.prompt_length;
    fence();
    if (length > 0) (void)!write(fd, g_tty.prompt, static_cast<size_t>(length));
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
    // No handler of ours is in place yet, and g_tty.fd is -1: the state is this code's alone.
    if (tcgetattr(fd_, &g_tty.saved) != 0) {
      const int e = errno;
      close(fd_);
      fail(PASSWD_E_STORAGE, std::string("cannot read the terminal settings: ") + std::strerror(e));
    }
    g_tty.quiet = g_tty.saved;
    g_tty.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    g_tty.quiet.c_lflag |= ECHONL;
    g_tty.prompt_length = 0;
    struct sigaction action = {};
    action.sa_handler = on_tty_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kTtySignals); ++i) sigaction(kTtySignals[i], &action, &old_[i]);
    fence();
    g_tty.fd = fd_;
    if (tcsetattr(fd_, TCSAFLUSH, &g_tty.quiet) != 0) {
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
    g_tty.prompt_length = 0;
    fence();
    const size_t kept = std::min(text.size(), sizeof g_tty.prompt);
    std::memcpy(g_tty.prompt, text.data(), kept);
    fence();
    g_tty.prompt_length = static_cast<sig_atomic_t>(kept);
    (void)!write(fd_, text.data(), text.size());
    if (!SecretReader::read_line(fd_, out, "password")) bad_input("no password was typed");
  }

 private:
  void release() {
    if (fd_ < 0) return;
    (void)tcsetattr(fd_, TCSAFLUSH, &g_tty.saved);
    g_tty.fd = -1;
    fence();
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

}  // namespace passwdctl
