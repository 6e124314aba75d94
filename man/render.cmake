# SPDX-License-Identifier: LGPL-2.1-or-later
# Makes one manual page: the project's version goes into the scdoc source, scdoc makes roff.
cmake_minimum_required(VERSION 3.25)
#   cmake -DSCDOC=... -DSOURCE=page.N.scd -DOUTPUT=page.N -DVERSION=x.y.z -DEXAMPLES=dir -P render.cmake
file(READ ${SOURCE} text)
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
# "@EXAMPLE name.c@" stands for the program EXAMPLES/name.c, as a literal block: the page shows
# the code that the tests build and run. scdoc reads a backslash as an escape there too, so each
# is doubled; the file's SPDX line stays out.
string(REGEX MATCHALL "@EXAMPLE [A-Za-z0-9_]+[.]c@" placeholders "${text}")
foreach(placeholder IN LISTS placeholders)
  string(REGEX REPLACE "@EXAMPLE (.*)@" "\\1" name "${placeholder}")
  file(READ ${EXAMPLES}/${name} code)
  string(REGEX REPLACE "^/[*] SPDX-License-Identifier:[^\n]*\n" "" code "${code}")
  string(REPLACE "\\" "\\\\" code "${code}")
  string(REPLACE "${placeholder}" "```\n${code}```" text "${text}")
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUTPUT}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUTPUT}.scd OUTPUT_FILE ${OUTPUT}.tmp
  RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE ${OUTPUT}.scd)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "scdoc refused ${SOURCE}: ${errors}")
endif()
# No hyphenation: the pages are full of function and file names, which a hyphen would misquote.
file(READ ${OUTPUT}.tmp roff)
string(REGEX REPLACE "(\n\.TH [^\n]*\n)" "\\1.nh\n" roff "${roff}")
file(WRITE ${OUTPUT}.tmp "${roff}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
