passwd_suite(groups_test INTERNAL SOURCES groups_test.cpp)
passwd_suite(priv_level_test INTERNAL SOURCES priv_level_test.cpp)
passwd_suite(delete_test INTERNAL SOURCES delete_test.cpp)
