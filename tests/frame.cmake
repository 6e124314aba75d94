# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(frame_test INTERNAL SOURCES frame_test.cpp)
# A host with functions of the library's exported names, and a global named pi, of its own,
# linked as hosts link. The cipher's result is compared with OpenSSL's.
passwd_suite(host_symbols_test SOURCES host_symbols_test.cpp host_pi.cpp)
target_link_libraries(host_symbols_test PRIVATE PkgConfig::LIBCRYPTO)
target_compile_definitions(host_symbols_test PRIVATE PASSWD_SONAME="$<TARGET_SONAME_FILE_NAME:passwd>")
passwd_suite(lock_test SOURCES lock_test.cpp)
passwd_suite(device_test SOURCES device_test.cpp)
target_link_libraries(device_test PRIVATE passwd_device_impl)

# The event helpers and log_error take their format as a template argument, so the compiler
# checks it against the arguments. A source with one mismatched call per case must not compile
# (the diagnostic named is a format one, so a broken include does not pass); case 0, with calls
# that fit, must.
set(passwd_format_check ${CMAKE_CURRENT_SOURCE_DIR}/cmake/event_format_check.cpp)
foreach(case "Fitting=0" "NumberForText=1" "LazyNumberForText=2" "TextForNumber=3"
        "ArgumentShort=4" "ArgumentTooMany=5" "InformationForm=6" "SystemLogHelper=7")
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 what)
  list(GET parts 1 number)
  add_test(NAME EventFormatCheck${what}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -Wall -Wextra -Werror -fsyntax-only -DCASE=${number}
            -I${PROJECT_SOURCE_DIR}/src ${passwd_format_check})
  if(NOT number EQUAL 0)
    # GCC names "-Werror=format=" or "-Werror=format-extra-args", clang "-Werror,-Wformat...".
    set_tests_properties(EventFormatCheck${what} PROPERTIES
      PASS_REGULAR_EXPRESSION "\\[-Werror(=|,-W)format")
  endif()
endforeach()
# What texts from outside become in a log line. The library's objects call malloc through the
# test's own __wrap_malloc, which can fail it.
passwd_suite(printable_test INTERNAL SOURCES printable_test.cpp)
target_link_options(printable_test PRIVATE -Wl,--wrap=malloc)
