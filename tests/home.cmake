# SPDX-License-Identifier: LGPL-2.1-or-later
# The owner walk of the device stand-in and the home removal of deletion, over homes with traps.
passwd_suite(home_tree_test SOURCES home_tree_test.cpp)
