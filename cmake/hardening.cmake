# SPDX-License-Identifier: LGPL-2.1-or-later
# Hardening of every build: stack protector and stack-clash probes, control-flow protection on
# x86-64, read-only relocations bound at start-up; with optimisation (every build type but
# Debug), the checked forms of the C library's functions. Each flag only where the compiler or
# linker takes it.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PASSWD_HAS${flag}" has)
  check_cxx_compiler_flag(${flag} ${has})
  if(${has})
    add_compile_options(${flag})
  endif()
endforeach()
check_linker_flag(CXX "LINKER:-z,relro,-z,now" PASSWD_HAS_RELRO_NOW)
if(PASSWD_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
# Executables are position-independent (passwdctl, the tests): the linker is told so too.
include(CheckPIESupported)
check_pie_supported()
