# SPDX-License-Identifier: LGPL-2.1-or-later
# PASSWD_SANITIZE (AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer) or
# PASSWD_SANITIZE_THREAD (ThreadSanitizer): every target of the build is instrumented.
if(PASSWD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PASSWD_SANITIZE_THREAD)
  if(PASSWD_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share one build")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
