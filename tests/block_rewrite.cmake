# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(block_rewrite_test SOURCES block_rewrite_test.cpp)
