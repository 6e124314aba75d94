#pragma once

// The library as passwdctl calls it. Families that have not reached this tree yet are weak
// references, so that the tool links and their subcommands say what is missing instead.

#include <string>

#include "cli.hpp"
#include "libpasswd.h"

#pragma weak passwd_add_user_with_groups
#pragma weak passwd_add_user
#pragma weak passwd_delete_user
#pragma weak passwd_set_user_password
#pragma weak passwd_add_user_to_group
#pragma weak passwd_set_last_change_lifetime_password
#pragma weak passwd_set_last_change_password
#pragma weak passwd_set_lifetime_password
#pragma weak passwd_check_old_pass
#pragma weak passwd_save_old_pass
#pragma weak passwd_clear_old_pass
#pragma weak passwd_encrypt_password_md5
#pragma weak passwd_encrypt_password_sha512
#pragma weak passwd_validate_password
#pragma weak passwd_des_encrypt
#pragma weak passwd_des_decrypt
#pragma weak passwd_change_user_priv_lvl
#pragma weak passwd_get_users
#pragma weak passwd_user_lookup
#pragma weak passwd_user_free

namespace passwdctl {

template <class Function>
void require(Function* function, const char* name) {
  if (function == nullptr) fail(std::string("this build of libpasswd has no ") + name);
}

}  // namespace passwdctl
