// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// Descriptor calls that misbehave when armed, for the write loop (src/io/fd_util), the reads
// of the privilege file and the lock files' wait:
//   io_faults::arm("write", {.code = EINTR})     the next write writes nothing and fails so
//   io_faults::arm("short_write", {.code = 3})   the next write takes at most 3 bytes (0: none)
//   io_faults::arm("read", {.code = EINTR})      the next read reads nothing and fails so
//   io_faults::arm("flock", {.code = EINTR})     the next flock fails so
// They run everywhere, also in children forked while another thread holds the recorder's
// lock: the stand-ins only forward until a test of their binary armed one.

#include <string>

#include "recorder.hpp"

namespace io_faults {

void arm(const std::string& function, rec::Fault fault = {});

}  // namespace io_faults
