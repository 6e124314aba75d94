# Hashing, verification, the buffer cipher, shadow enumeration and account lookup.
passwd_suite(hash_test SOURCES hash_test.cpp)
passwd_suite(verify_test SOURCES verify_test.cpp)
# The tests make their own hashes with crypt, to compare with the library's.
target_link_libraries(hash_test PRIVATE PkgConfig::LIBCRYPT)
target_link_libraries(verify_test PRIVATE PkgConfig::LIBCRYPT)
