# SPDX-License-Identifier: LGPL-2.1-or-later
# Installation: the libraries with their SOVERSION links, the header, pkg-config files and a
# CMake package (find_package(libpasswd) gives libpasswd::passwd and libpasswd::passwd-device).
include(CMakePackageConfigHelpers)

set(PASSWD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/libpasswd)

# A library built with a key carries it as its data: installed, it is readable by its owner
# alone (root, who installs it and whose programs load it), so that no other user of the device
# reads the key from the file.
if(PASSWD_DES_CONFIGURED)
  set(PASSWD_LIBRARY_PERMISSIONS PERMISSIONS OWNER_READ OWNER_WRITE)
else()
  set(PASSWD_LIBRARY_PERMISSIONS)
endif()
install(TARGETS passwd EXPORT libpasswdTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} ${PASSWD_LIBRARY_PERMISSIONS} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS passwd-device EXPORT libpasswdTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/libpasswd.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# From <libdir>/pkgconfig back up to the prefix, whatever prefix the install is given.
file(RELATIVE_PATH PASSWD_PC_TO_PREFIX /x/${CMAKE_INSTALL_LIBDIR}/pkgconfig /x)
foreach(pc libpasswd libpasswd-device)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
install(EXPORT libpasswdTargets NAMESPACE libpasswd:: DESTINATION ${PASSWD_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/libpasswdConfig.cmake.in
  ${PROJECT_BINARY_DIR}/libpasswdConfig.cmake INSTALL_DESTINATION ${PASSWD_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libpasswdConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/libpasswdConfig.cmake
  ${PROJECT_BINARY_DIR}/libpasswdConfigVersion.cmake DESTINATION ${PASSWD_CMAKE_DIR})
