# SPDX-License-Identifier: LGPL-2.1-or-later
# The library's own files: the one atomic replace, and the scan of the privilege rewrite.
passwd_suite(replace_file_test INTERNAL SOURCES replace_file_test.cpp)
# The scan of the privilege rewrite on its own (it needs no sandbox), once as this machine
# compiles it and once in its portable form, which machines without SSE2 get.
foreach(form native portable)
  add_executable(priv_scan_${form}_test priv_scan_test.cpp)
  target_include_directories(priv_scan_${form}_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(priv_scan_${form}_test PRIVATE GTest::gtest GTest::gtest_main)
  passwd_discover_tests(priv_scan_${form}_test TEST_SUFFIX ".${form}")
endforeach()
target_compile_definitions(priv_scan_portable_test PRIVATE PASSWD_PORTABLE_SCAN)
# The lock files: their owner and mode, and children forked while one is held.
passwd_suite(file_lock_test INTERNAL SOURCES file_lock_test.cpp FORKING LockFileTest.ChildForked*)
