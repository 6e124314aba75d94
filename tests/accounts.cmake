passwd_suite(aging_test SOURCES aging_test.cpp)
