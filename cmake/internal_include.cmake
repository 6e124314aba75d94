# SPDX-License-Identifier: LGPL-2.1-or-later
# passwd_internal_include(VAR NAME PATH...): a folder of the build tree, internal/NAME, that
# holds links to the given files or folders of src/ at the same relative paths, and nothing
# else: an include folder through which a target sees just those parts of src/. VAR gets it.
function(passwd_internal_include var name)
  set(root ${PROJECT_BINARY_DIR}/internal/${name})
  foreach(path ${ARGN})
    get_filename_component(folder ${path} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  set(${var} ${root} PARENT_SCOPE)
endfunction()
