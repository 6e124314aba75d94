// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The private mount namespace the benchmarks run in, of the pieces our sandboxes share: /etc is an
// overlay whose changes live in a tmpfs, /mnt, /var/mail and /var/log are tmpfs mounts of their
// own. With PASSWD_BENCH_DISK=FOLDER (a folder of root's on a real disk) the overlay's changes
// and /mnt live in that folder instead, so that fsync costs what a disk makes it cost; /mnt then
// holds a mark that the machine's /mnt never holds. Unlike the tests' namespace, it is
// recognised from any process inside it (the comparison script and the programs it starts), so
// every writer checks the mounts, not a flag.

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace bench {

// Enters a new namespace; false (with the reason on stderr) when it cannot.
bool enter_sandbox();

// True when this process runs in a mount namespace other than init's, with the overlay on /etc
// and tmpfs (or the disk folder, with its mark) on /mnt.
bool inside_sandbox();

// True when the sandbox's files are on the disk of PASSWD_BENCH_DISK.
bool files_on_disk();

// Aborts the program with a message unless inside_sandbox(): nothing below /etc or /mnt is
// written outside it.
void require_sandbox();

// The base every fixture starts from: libuser.conf with the files and shadow modules, /etc/skel
// with two files, an empty history folder, no privilege-level file, no home directories, and
// no file of a previous fixture.
void reset_base();

// Files (only inside the sandbox).
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);
void remove_tree(const std::string& path);
bool exists(const std::string& path);

}  // namespace bench
