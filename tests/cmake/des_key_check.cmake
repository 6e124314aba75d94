# SPDX-License-Identifier: LGPL-2.1-or-later
# cmake -DMODULE=cmake/des_key.cmake [-DHEX=...] -P des_key_check.cmake
# Without HEX: checks the bytes made of an empty and of a full setting. With HEX: converts it,
# which stops with an error for anything but 16 hex digits.
include(${MODULE})
if(DEFINED HEX)
  passwd_des_bytes(bytes "${HEX}" PASSWD_DES_KEY)
  return()
endif()
passwd_des_bytes(bytes "" PASSWD_DES_KEY)
if(NOT bytes STREQUAL "0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00")
  message(FATAL_ERROR "empty setting gave ${bytes}")
endif()
passwd_des_bytes(bytes "0123456789abcDEF" PASSWD_DES_KEY)
if(NOT bytes STREQUAL "0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcD, 0xEF")
  message(FATAL_ERROR "0123456789abcDEF gave ${bytes}")
endif()
