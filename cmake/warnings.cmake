# SPDX-License-Identifier: LGPL-2.1-or-later
# The warnings of every target, and PASSWD_STRICT_WARNINGS, the stricter set that the targets
# clean under it add to their own compile options.
add_compile_options(-Wall -Wextra -Wconversion -Wformat=2)
# The library, passwdctl, the device layer and the sandbox are clean under these too; the test
# suites not yet (gtest's INSTANTIATE_TEST_SUITE_P names its own parameter as the suites' lambdas
# do, and a few indices are ints), so they get them target by target.
set(PASSWD_STRICT_WARNINGS -Wshadow -Wsign-conversion)
