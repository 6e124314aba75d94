# SPDX-License-Identifier: LGPL-2.1-or-later
# Hashing, verification and the buffer cipher.
passwd_suite(hash_test SOURCES hash_test.cpp)
passwd_suite(hash_cost_test INTERNAL SOURCES hash_cost_test.cpp)
passwd_suite(verify_test SOURCES verify_test.cpp)
passwd_suite(cipher_test SOURCES cipher_test.cpp)
# The tests make their own hashes with crypt, to compare with the library's.
target_link_libraries(hash_test PRIVATE PkgConfig::LIBCRYPT)
target_link_libraries(hash_cost_test PRIVATE PkgConfig::LIBCRYPT)
target_link_libraries(verify_test PRIVATE PkgConfig::LIBCRYPT)
# The cipher suite checks that pk and pi hold what this build was configured with: the settings,
# or what the key file holds, which the suite reads itself so that no value reaches the build
# files.
target_compile_definitions(cipher_test PRIVATE
  PASSWD_TEST_DES_KEY="${PASSWD_DES_KEY}" PASSWD_TEST_DES_IV="${PASSWD_DES_IV}"
  PASSWD_TEST_DES_KEY_FILE="${PASSWD_DES_KEY_FILE}")

# The build settings of the DES key and IV: the hex digits become bytes in their order, an empty
# setting gives zeros, anything but 16 hex digits stops the configuration.
add_test(NAME DesKeySettingBecomesBytes
  COMMAND ${CMAKE_COMMAND} -DMODULE=${PROJECT_SOURCE_DIR}/cmake/des_key.cmake
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/des_key_check.cmake)
foreach(case "Short=0123456789abcde" "Long=0123456789abcdef0" "NonHex=0123456789abcdeg")
  string(REPLACE "=" ";" parts "${case}")
  list(GET parts 0 what)
  list(GET parts 1 bad)
  add_test(NAME DesKeySettingRefuses${what}
    COMMAND ${CMAKE_COMMAND} -DMODULE=${PROJECT_SOURCE_DIR}/cmake/des_key.cmake -DHEX=${bad}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/des_key_check.cmake)
  set_tests_properties(DesKeySettingRefuses${what} PROPERTIES WILL_FAIL ON)
endforeach()

# The key file: its values are read; one that others may read, that lacks a value, holds
# another line or a value of the wrong length stops the configuration.
foreach(case Good GroupReadable NoIv OtherLine ShortKey)
  add_test(NAME DesKeyFile${case}
    COMMAND ${CMAKE_COMMAND} -DMODULE=${PROJECT_SOURCE_DIR}/cmake/des_key.cmake -DCASE=${case}
            -DSCRATCH=${CMAKE_CURRENT_BINARY_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/des_key_file_check.cmake)
  if(NOT case STREQUAL "Good")
    set_tests_properties(DesKeyFile${case} PROPERTIES WILL_FAIL ON)
  endif()
endforeach()
# The generated source that holds pk and pi is the builder's alone.
add_test(NAME DesKeySourceIsPrivate COMMAND stat -c %a ${PASSWD_DES_SOURCE})
set_tests_properties(DesKeySourceIsPrivate PROPERTIES PASS_REGULAR_EXPRESSION "^600\n$")
