passwd_suite(frame_test INTERNAL SOURCES frame_test.cpp)
passwd_suite(lock_test SOURCES lock_test.cpp)
passwd_suite(device_test SOURCES device_test.cpp)
target_link_libraries(device_test PRIVATE passwd_device_impl)
