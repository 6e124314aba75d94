# SPDX-License-Identifier: LGPL-2.1-or-later
# Installation: the libraries with their SOVERSION links, the header, pkg-config files and a
# CMake package (find_package(libpasswd) gives libpasswd::passwd and libpasswd::passwd-device).
# Included after the targets; the subprojects (passwdctl, the manual pages) install their own
# files, in folders made as set here.
include(CMakePackageConfigHelpers)

# Every folder that the installation makes, below DESTDIR too (image/usr, usr/lib,
# usr/lib/pkgconfig, ...), gets mode 0755 whatever the umask of the shell that installs: a
# device build runs with umask 077 to keep the key in its build tree private, and folders of
# mode 0700 would let no program but root's load the library from the image. CMake makes the
# folders of install() with mkdir, which the umask narrows; so the installation notes, before it
# installs anything, which folders of PASSWD_INSTALL_FOLDERS (and which of their parents) are
# missing, and sets the mode of those it made at its end (passwd_install_folder_modes(), called
# after the last install()). Folders that were there keep their modes. Each file gets its mode
# from install() itself.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(PASSWD_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/libpasswd)
# Every folder that the project installs files into (tools/passwdctl and man/ too), relative to
# the prefix or absolute.
set(PASSWD_INSTALL_FOLDERS ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  ${PASSWD_CMAKE_DIR} ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_SBINDIR}
  ${CMAKE_INSTALL_MANDIR}/man3 ${CMAKE_INSTALL_MANDIR}/man8)
# At installation: passwd_folders, the folders with the prefix (as the list of installed files
# names them), and passwd_new_folders, those of them below DESTDIR, and their parents, that are
# missing yet.
install(CODE "set(passwd_folders_given [[${PASSWD_INSTALL_FOLDERS}]])" ALL_COMPONENTS)
install(CODE [[
  set(passwd_folders)
  set(passwd_new_folders)
  foreach(folder IN LISTS passwd_folders_given)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    cmake_path(NORMAL_PATH folder)
    string(REGEX REPLACE "(.)/$" "\\1" folder "${folder}")
    list(APPEND passwd_folders "${folder}")
    set(folder "$ENV{DESTDIR}${folder}")
    while(NOT folder STREQUAL "" AND NOT EXISTS "${folder}")
      list(APPEND passwd_new_folders "${folder}")
      cmake_path(GET folder PARENT_PATH folder)
    endwhile()
  endforeach()
]] ALL_COMPONENTS)

# passwd_install_folder_modes(): the end of the installation gives the folders it made mode
# 0755. Each installed file must lie in one of PASSWD_INSTALL_FOLDERS: a file installed elsewhere
# stops the installation, so that the list stays whole.
function(passwd_install_folder_modes)
  install(CODE [[
    foreach(folder IN LISTS passwd_new_folders)
      if(IS_DIRECTORY "${folder}")
        file(CHMOD "${folder}" PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
      endif()
    endforeach()
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      cmake_path(GET file PARENT_PATH folder)
      cmake_path(NORMAL_PATH folder)
      list(FIND passwd_folders "${folder}" index)
      if(index LESS 0)
        message(FATAL_ERROR "${file} is installed into a folder that PASSWD_INSTALL_FOLDERS "
          "(cmake/install.cmake) does not name: its mode would follow the umask")
      endif()
    endforeach()
  ]] ALL_COMPONENTS)
endfunction()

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
