// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A subcommand's command line: its options and operands, and the checks of their values before
// anything reaches the library.

#include <getopt.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "invocation.hpp"

namespace passwdctl {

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

// Checks of values. `what` names the value in messages ("--priv"). Names are the library's to
// judge: passwdctl passes them on as given.
void check_shell(const std::string& shell);
int parse_int(const char* text, const char* what, long min, long max);

}  // namespace passwdctl
