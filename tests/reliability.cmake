# SPDX-License-Identifier: LGPL-2.1-or-later
# Proof under faults, load and bad input: crash consistency of the rewrites, concurrent callers,
# every libuser failure of every account operation, and hostile arguments at the public API.
passwd_suite(reliability_crash_test INTERNAL SOURCES reliability_crash_test.cpp FORKING *CrashTest.*)
passwd_suite(reliability_concurrency_test INTERNAL SOURCES reliability_concurrency_test.cpp
  FORKING ConcurrencyTest.SixteenProcesses*)
passwd_suite(reliability_fault_matrix_test INTERNAL SOURCES reliability_fault_matrix_test.cpp)
# Entities are followed by their pointers from the library's calls (see the suite).
target_link_options(reliability_fault_matrix_test PRIVATE "LINKER:--wrap=lu_ent_new,--wrap=lu_ent_free")
passwd_suite(reliability_bad_input_test SOURCES reliability_bad_input_test.cpp)
# Concurrent callers of the account operations: same-name creations in two processes and two
# threads, and a stress of every operation from threads of several processes. Also run under
# ThreadSanitizer by scripts/test.
passwd_suite(reliability_account_race_test SOURCES reliability_account_race_test.cpp
  FORKING AccountRaceTest.TwoProcessesCreatingOneNameLeaveItWhole
          AccountRaceTest.EveryOperationFromThreadsOfSeveralProcessesAtOnce)
# The home chown while the home's owner swaps links into it (the swapper is a child process).
passwd_suite(reliability_swap_test SOURCES reliability_swap_test.cpp FORKING SwapTest.*)
# The account operations killed at each of libuser's renames and links, and cut off by a power
# cut at any point, then called again.
passwd_suite(reliability_account_crash_test SOURCES reliability_account_crash_test.cpp
  FORKING AccountCrashTest.*)
target_link_libraries(reliability_account_crash_test PRIVATE PkgConfig::LIBCRYPT)
# Other writers of the account files (shadow-utils, pam_unix) in a child process beside the
# library's calls on the same accounts and groups.
passwd_suite(reliability_beside_writers_test SOURCES reliability_beside_writers_test.cpp
  FORKING Rounds/BesideWriterTest.* InterleavingTest.*)
target_link_libraries(reliability_beside_writers_test PRIVATE PkgConfig::LIBCRYPT)
# The reason of every failure of every exported function, and threads that read their own.
passwd_suite(reason_test SOURCES reason_test.cpp FORKING *ShadowLockHeld* *InUse*)
