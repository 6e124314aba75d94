# SPDX-License-Identifier: LGPL-2.1-or-later
# Every manual page renders without a warning of man or groff, every link names a page that is
# there, and every exported name has its page.
if(TARGET passwd_man)
  add_test(NAME ManPagesRenderWithoutWarnings
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_man_pages.sh ${PROJECT_BINARY_DIR}/man/pages.txt
            ${PASSWD_EXPORTS_LIST})
endif()
