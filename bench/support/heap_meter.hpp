// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The heap's live bytes and their high-water mark, counted by the allocator functions that
// heap_meter.cpp defines for the whole benchmark process (they forward to the C library's own
// allocator). Every allocation counts, the C library's (stdio buffers, getline) and libuser's
// included.

namespace bench {

long long heap_live();
long long heap_peak();
// Starts a new high-water mark at the current live bytes.
void heap_reset_peak();

}  // namespace bench
