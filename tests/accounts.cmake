# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(aging_test SOURCES aging_test.cpp)
passwd_suite(password_test SOURCES password_test.cpp)
passwd_suite(create_test SOURCES create_test.cpp)
passwd_suite(pam_login_test SOURCES pam_login_test.cpp)
# Half accounts, memberships and levels that outlive an account, libuser's stale lock files.
passwd_suite(whole_account_test SOURCES whole_account_test.cpp)
target_link_libraries(whole_account_test PRIVATE PkgConfig::LIBCRYPT)
passwd_suite(libuser_calls_test SOURCES libuser_calls_test.cpp)
