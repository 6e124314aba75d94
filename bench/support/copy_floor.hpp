// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The floor of a durable rewrite of one of the library's files: the same bytes copied to a
// temporary file beside it, forced to storage and renamed over it, and the folder forced to
// storage, with nothing parsed or formatted.

namespace bench {

// 0, or -1 after printing what failed.
int copy_fsync_rename(const char* path);

}  // namespace bench
