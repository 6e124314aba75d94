# SPDX-License-Identifier: LGPL-2.1-or-later
# passwdctl end to end, each subcommand in a sandbox folder of its own. The driver runs the tool
# as a separate process; it does not enter the harness's namespace itself, so that it can check
# that the machine's files stay as they were.
if(TARGET passwdctl)
  add_executable(cli_test cli_test.cpp)
  add_dependencies(cli_test passwdctl)
  target_compile_definitions(cli_test PRIVATE
    PASSWDCTL_PATH="$<TARGET_FILE:passwdctl>" PASSWDCTL_EMULATOR="${PASSWD_EMULATOR}"
    PASSWD_DES_CONFIGURED=${PASSWD_DES_CONFIGURED})
  target_link_libraries(cli_test PRIVATE passwd_sandbox GTest::gtest GTest::gmock GTest::gtest_main
    PkgConfig::LIBCRYPT)
  # Every test forks and starts the tool.
  passwd_discover_tests(cli_test PROPERTIES LABELS forks)

  # The README's first command, start to finish, in a build folder of its own. Run it alone with
  # ctest -L demo, or leave it out with -LE demo. (Not in the sanitizer build nor in a
  # cross-build: the demo builds and runs its own native tree, so another run would add nothing.)
  if(NOT PASSWD_SANITIZE AND NOT CMAKE_CROSSCOMPILING)
    add_test(NAME Demo COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/demo)
    set_tests_properties(Demo PROPERTIES
      LABELS demo
      ENVIRONMENT "PASSWD_DEMO_BUILD=${PROJECT_BINARY_DIR}/demo-build;PASSWD_DEMO_REMOVE=1"
      SKIP_RETURN_CODE 77
      TIMEOUT 1200)
  endif()
endif()
