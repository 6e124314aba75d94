// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// What a subcommand runs with, and the step it takes before it reads or changes anything.

#include <string>

namespace passwdctl {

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

}  // namespace passwdctl
