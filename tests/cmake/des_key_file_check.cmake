# SPDX-License-Identifier: LGPL-2.1-or-later
# cmake -DMODULE=cmake/des_key.cmake -DCASE=... -DSCRATCH=folder -P des_key_file_check.cmake
# Writes a key file for CASE and reads it as the configuration does: Good checks the values;
# every other case must stop with an error.
include(${MODULE})
set(path "${SCRATCH}/des-key-${CASE}")
set(mode OWNER_READ OWNER_WRITE)
set(text "# the deployment's key\nPASSWD_DES_KEY=0123456789abcdef\n\n  PASSWD_DES_IV = fedcba9876543210\n")
if(CASE STREQUAL "GroupReadable")
  set(mode OWNER_READ OWNER_WRITE GROUP_READ)
elseif(CASE STREQUAL "NoIv")
  set(text "PASSWD_DES_KEY=0123456789abcdef\n")
elseif(CASE STREQUAL "OtherLine")
  set(text "${text}PASSWD_DES_KEYS=0123456789abcdef\n")
elseif(CASE STREQUAL "ShortKey")
  set(text "PASSWD_DES_KEY=0123\nPASSWD_DES_IV=fedcba9876543210\n")
endif()
file(WRITE "${path}" "${text}")
file(CHMOD "${path}" PERMISSIONS ${mode})
passwd_des_read_file("${path}" key iv)
passwd_des_bytes(key_bytes "${key}" PASSWD_DES_KEY)
passwd_des_bytes(iv_bytes "${iv}" PASSWD_DES_IV)
file(REMOVE "${path}")
if(NOT key_bytes STREQUAL "0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef" OR
   NOT iv_bytes STREQUAL "0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10")
  message(FATAL_ERROR "the file gave ${key_bytes} and ${iv_bytes}")
endif()
