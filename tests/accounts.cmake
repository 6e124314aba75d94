# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(aging_test SOURCES aging_test.cpp)
passwd_suite(password_test SOURCES password_test.cpp)
passwd_suite(create_test SOURCES create_test.cpp)
passwd_suite(pam_login_test SOURCES pam_login_test.cpp)
