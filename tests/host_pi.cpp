// SPDX-License-Identifier: LGPL-2.1-or-later
// A global of the host that has the name of the cipher's IV, as a program's own constant might.
// Defined apart from the header that declares the library's pi: the host never includes both.
extern "C" {
double pi = 3.14159265358979;
}

const void* host_pi_address() { return &pi; }
