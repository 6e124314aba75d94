# SPDX-License-Identifier: LGPL-2.1-or-later
# The exported names of each library come from one list (src/libpasswd.exports,
# device/libpasswd-device.exports: one name per line, '#' starts a comment). passwd_read_exports()
# gives the names; passwd_write_version_script() writes the linker's version script from them.

function(passwd_read_exports list_file out_var)
  file(STRINGS ${list_file} lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${list_file}: '${line}' is not a C name")
    endif()
    list(APPEND names ${line})
  endforeach()
  set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# passwd_write_version_script(LIST SCRIPT [NODE]): with NODE the names get that version,
# without it they stay unversioned.
function(passwd_write_version_script list_file script_file)
  passwd_read_exports(${list_file} names)
  set(text "/* Generated from ${list_file}; edit that list, not this file. */\n${ARGV2} {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  # Written only when it changes, so that an unchanged list relinks nothing.
  file(CONFIGURE OUTPUT ${script_file} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
endfunction()
