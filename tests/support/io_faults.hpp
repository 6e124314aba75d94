// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// A write that misbehaves when armed, for the write loop (src/io/fd_util):
//   io_faults::arm("write", {.code = EINTR})     the next write writes nothing and fails so
//   io_faults::arm("short_write", {.code = 3})   the next write takes at most 3 bytes (0: none)
// write runs everywhere, also in children forked while another thread holds the recorder's
// lock: the stand-in only forwards until a test of its binary armed it.

#include <string>

#include "recorder.hpp"

namespace io_faults {

void arm(const std::string& function, rec::Fault fault = {});

}  // namespace io_faults
