// SPDX-License-Identifier: LGPL-2.1-or-later
// The installed header in a C++ program of any standard from C++98 on: it compiles, and from
// C++11 on its functions are declared noexcept.
#include <libpasswd.h>

#if __cplusplus >= 201103L
static_assert(noexcept(passwd_user_lock(nullptr)), "from C++11 on the functions are noexcept");
#endif

int main() { return passwd_user_lock(0) == -1 ? 0 : 1; }
