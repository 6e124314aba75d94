passwd_suite(frame_test INTERNAL SOURCES frame_test.cpp)
# A host with functions of the library's exported names of its own, linked as hosts link.
passwd_suite(host_symbols_test SOURCES host_symbols_test.cpp)
target_compile_definitions(host_symbols_test PRIVATE PASSWD_SONAME="$<TARGET_SONAME_FILE_NAME:passwd>")
passwd_suite(lock_test SOURCES lock_test.cpp)
passwd_suite(device_test SOURCES device_test.cpp)
target_link_libraries(device_test PRIVATE passwd_device_impl)
