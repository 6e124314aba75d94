passwd_suite(groups_test INTERNAL SOURCES groups_test.cpp)
