# SPDX-License-Identifier: LGPL-2.1-or-later
# The deployment's DES key and IV for the buffer cipher, 16 hex digits each: as two settings,
# which the CMake cache then holds, or in a file readable by its owner alone, of which the cache
# holds only the name. Left empty they are all-zero, a weak key that the cipher refuses, so an
# unconfigured build encrypts nothing.
#
# Including this module writes the generated source that holds them and sets
# PASSWD_DES_SOURCE, its path, and PASSWD_DES_CONFIGURED, 1 for a build with a key, else 0.
include(${CMAKE_CURRENT_LIST_DIR}/des_key.cmake)

set(PASSWD_DES_KEY "" CACHE STRING "DES key of the buffer cipher, 16 hex digits")
set(PASSWD_DES_IV "" CACHE STRING "DES initialisation vector of the buffer cipher, 16 hex digits")
set(PASSWD_DES_KEY_FILE "" CACHE FILEPATH
  "A file only its owner may read, with the lines PASSWD_DES_KEY=... and PASSWD_DES_IV=...")

if(NOT PASSWD_DES_KEY_FILE STREQUAL "")
  if(NOT PASSWD_DES_KEY STREQUAL "" OR NOT PASSWD_DES_IV STREQUAL "")
    message(FATAL_ERROR "PASSWD_DES_KEY_FILE excludes PASSWD_DES_KEY and PASSWD_DES_IV")
  endif()
  passwd_des_read_file("${PASSWD_DES_KEY_FILE}" passwd_des_key_hex passwd_des_iv_hex)
  # A changed key file configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PASSWD_DES_KEY_FILE}")
else()
  set(passwd_des_key_hex "${PASSWD_DES_KEY}")
  set(passwd_des_iv_hex "${PASSWD_DES_IV}")
endif()
passwd_des_bytes(PASSWD_DES_KEY_BYTES "${passwd_des_key_hex}" PASSWD_DES_KEY)
passwd_des_bytes(PASSWD_DES_IV_BYTES "${passwd_des_iv_hex}" PASSWD_DES_IV)
if(passwd_des_key_hex STREQUAL "")
  set(PASSWD_DES_CONFIGURED 0)
else()
  set(PASSWD_DES_CONFIGURED 1)
endif()
unset(passwd_des_key_hex)
unset(passwd_des_iv_hex)
# The generated source holds the key: readable by the one who builds alone. (configure_file
# leaves a file of the same content untouched, so its mode is set again on every run.)
set(PASSWD_DES_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/des_key.cpp)
configure_file(${PROJECT_SOURCE_DIR}/src/crypto/des_key.cpp.in ${PASSWD_DES_SOURCE} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
file(CHMOD ${PASSWD_DES_SOURCE} PERMISSIONS OWNER_READ OWNER_WRITE)
unset(PASSWD_DES_KEY_BYTES)
unset(PASSWD_DES_IV_BYTES)
