// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The libuser configuration of every sandbox of ours (the tests', the benchmarks', the fuzzers',
// passwdctl's): accounts and groups in the files below /etc, which in a sandbox is an overlay —
// the files module for passwd and group, the shadow module for shadow and gshadow — and defaults
// for ordinary accounts from uid 1000.
inline constexpr char kSandboxLibuserConf[] =
    "[defaults]\n"
    "modules = files shadow\n"
    "create_modules = files shadow\n"
    "crypt_style = sha512\n"
    "skeleton = /etc/skel\n"
    "\n"
    "[userdefaults]\n"
    "LU_USERNAME = %n\n"
    "LU_UIDNUMBER = 1000\n"
    "LU_GIDNUMBER = %u\n"
    "LU_HOMEDIRECTORY = /home/%n\n"
    "LU_LOGINSHELL = /bin/sh\n"
    "LU_SHADOWNAME = %n\n"
    "LU_SHADOWPASSWORD = !!\n"
    "LU_SHADOWLASTCHANGE = %d\n"
    "LU_SHADOWMIN = 0\n"
    "LU_SHADOWMAX = 99999\n"
    "LU_SHADOWWARNING = 7\n"
    "LU_SHADOWINACTIVE = -1\n"
    "LU_SHADOWEXPIRE = -1\n"
    "LU_SHADOWFLAG = -1\n"
    "\n"
    "[groupdefaults]\n"
    "LU_GROUPNAME = %n\n"
    "LU_GIDNUMBER = 1000\n"
    "\n"
    "[files]\n"
    "directory = /etc\n"
    "\n"
    "[shadow]\n"
    "directory = /etc\n";
