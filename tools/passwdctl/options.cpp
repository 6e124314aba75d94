// SPDX-License-Identifier: LGPL-2.1-or-later
#include "options.hpp"

#include <errno.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "failure.hpp"
#include "text.hpp"

namespace passwdctl {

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

}  // namespace passwdctl
