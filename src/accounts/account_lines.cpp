// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_lines.hpp"

#include <errno.h>
#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <shadow.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/fd_util.hpp"
#include "io/growing_read.hpp"

namespace libpasswd {
namespace {

constexpr char kPasswdPath[] = "/etc/passwd";
constexpr char kShadowPath[] = "/etc/shadow";
constexpr char kGroupPath[] = "/etc/group";
constexpr char kGshadowPath[] = "/etc/gshadow";

void wipe(std::string& text) noexcept {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

bool in_list(char** list, const char* name) noexcept {
  for (char** p = list; p != nullptr && *p != nullptr; ++p) {
    if (std::strcmp(*p, name) == 0) return true;
  }
  return false;
}

// Reads the entries of the file `path` with `next`, one of the C library's re-entrant readers
// of account and group files, and hands each to `visit` until it answers false. A missing file
// holds no entry. False with errno set when the file cannot be read.
template <class Entry, class Next, class Visit>
bool for_each_entry(const char* path, Next&& next, Visit&& visit) {
  const UniqueFile file(std::fopen(path, "re"));
  if (!file) return errno == ENOENT;
  EntryText text;
  Entry entry{};
  for (;;) {
    Entry* found = nullptr;
    const int rc = read_growing(text, [&](char* buffer, std::size_t size) {
      return next(file.get(), &entry, buffer, size, &found);
    });
    if (rc == ENOENT || (rc == 0 && found == nullptr)) return true;
    if (rc != 0) {
      errno = rc;
      return false;
    }
    if (!visit(*found)) return true;
  }
}

}  // namespace

AccountLines::~AccountLines() {
  wipe(passwd_field);
  wipe(shadow_field);
}

bool read_account_lines(const char* name, AccountLines& out) noexcept {
  try {
    return for_each_entry<struct passwd>(kPasswdPath, fgetpwent_r,
                                         [&](const struct passwd& pw) {
                                           if (std::strcmp(pw.pw_name, name) != 0) return true;
                                           out.passwd = true;
                                           out.uid = pw.pw_uid;
                                           out.home = pw.pw_dir;
                                           out.passwd_field = pw.pw_passwd;
                                           return false;
                                         }) &&
           for_each_entry<struct spwd>(kShadowPath, fgetspent_r, [&](const struct spwd& sp) {
             if (std::strcmp(sp.sp_namp, name) != 0) return true;
             out.shadow = true;
             out.shadow_field = sp.sp_pwdp;
             return false;
           });
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool groups_listing(const char* user, std::vector<std::string>& groups) noexcept {
  groups.clear();
  const auto add = [&](const char* name) {
    if (std::find(groups.begin(), groups.end(), name) == groups.end()) groups.emplace_back(name);
    return true;
  };
  try {
    return for_each_entry<struct group>(kGroupPath, fgetgrent_r,
                                        [&](const struct group& g) {
                                          return !in_list(g.gr_mem, user) || add(g.gr_name);
                                        }) &&
           for_each_entry<struct sgrp>(kGshadowPath, fgetsgent_r, [&](const struct sgrp& g) {
             return !(in_list(g.sg_mem, user) || in_list(g.sg_adm, user)) || add(g.sg_namp);
           });
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool group_lists(const char* group, const char* user, GroupLists& out) noexcept {
  try {
    return for_each_entry<struct group>(kGroupPath, fgetgrent_r,
                                        [&](const struct group& g) {
                                          if (std::strcmp(g.gr_name, group) != 0) return true;
                                          out.in_group = in_list(g.gr_mem, user);
                                          return false;
                                        }) &&
           for_each_entry<struct sgrp>(kGshadowPath, fgetsgent_r, [&](const struct sgrp& g) {
             if (std::strcmp(g.sg_namp, group) != 0) return true;
             out.gshadow_has_line = true;
             out.in_gshadow = in_list(g.sg_mem, user);
             return false;
           });
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool group_members(const char* group, GroupMembers& out) noexcept {
  const auto copy = [](char** list, std::vector<std::string>& to) {
    for (char** p = list; p != nullptr && *p != nullptr; ++p) to.emplace_back(*p);
  };
  try {
    return for_each_entry<struct group>(kGroupPath, fgetgrent_r,
                                        [&](const struct group& g) {
                                          if (std::strcmp(g.gr_name, group) != 0) return true;
                                          out.group_line = true;
                                          copy(g.gr_mem, out.in_group);
                                          return false;
                                        }) &&
           for_each_entry<struct sgrp>(kGshadowPath, fgetsgent_r, [&](const struct sgrp& g) {
             if (std::strcmp(g.sg_namp, group) != 0) return true;
             out.gshadow_line = true;
             copy(g.sg_mem, out.in_gshadow);
             return false;
           });
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

bool uid_has_account(uid_t uid) noexcept {
  bool found = false;
  try {
    if (!for_each_entry<struct passwd>(kPasswdPath, fgetpwent_r, [&](const struct passwd& pw) {
          found = pw.pw_uid == uid;
          return !found;
        })) {
      return true;
    }
  } catch (...) {
    return true;
  }
  return found;
}

}  // namespace libpasswd
