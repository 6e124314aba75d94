# SPDX-License-Identifier: LGPL-2.1-or-later
# Shadow enumeration and account lookup.
passwd_suite(shadow_users_test SOURCES shadow_users_test.cpp)
passwd_suite(user_lookup_test SOURCES user_lookup_test.cpp)
