# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(groups_test INTERNAL SOURCES groups_test.cpp)
passwd_suite(priv_level_test INTERNAL SOURCES priv_level_test.cpp
  FORKING PrivLevelTest.ConcurrentAppendsAndRewritesInSeveralProcessesLoseNothing)
passwd_suite(delete_test INTERNAL SOURCES delete_test.cpp)
