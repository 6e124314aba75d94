// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Every operation the benchmarks time, with the fixture it runs against and the untimed steps
// that bring the fixture back after it. The Google Benchmark program, the memory probe and the
// comparison script's in-process timings all go through this one table.

#include <vector>

#include "support/libuser_floor.hpp"

namespace bench {

struct Op {
  const char* name;
  const char* what;         // one line for the results table
  void (*files)(int n);     // writes the fixture of size n (once per size)
  void (*memory)(int n);    // buffers of the calling process (may be null)
  void (*before)(int n);    // untimed, before each run (may be null)
  void (*run)(int n);       // the timed operation; exits the program when it fails
  void (*after)(int n);     // untimed, after each run (may be null)
  bool rss_probe;           // measure a fresh process's peak resident set too
};

const std::vector<Op>& all_ops();
// Null when there is no such operation.
const Op* find_op(const char* name);

// Accumulated by the "floor_create" operation.
CreatePhases& floor_phases();

}  // namespace bench
