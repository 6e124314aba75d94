// SPDX-License-Identifier: LGPL-2.1-or-later
#include "accounts/account_lines.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <shadow.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string_view>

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

// Reads the entries of the file `path` with `next`, one of the C library's re-entrant readers
// of account and group files, and hands each to `visit` until it answers false. A missing file
// holds no entry. False with errno set when the file cannot be read.
template <class Entry, class Next, class Visit>
bool for_each_entry(const char* path, Next&& next, Visit&& visit) {
  const UniqueFile file(std::fopen(path, "re"));
  if (!file) return errno == ENOENT;
  // A stream that knows its offset: the readers ask for it before each entry (to read an entry
  // that did not fit again), which would be a system call each on a stream opened unpositioned.
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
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

// The whole text of a file, wiped before its memory is given back (the shadow file's holds the
// hashes).
class FileText {
 public:
  FileText() = default;
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() { explicit_bzero(data_.data(), data_.size()); }

  // Reads `path` whole; a missing file is an empty text. False with errno set.
  [[nodiscard]] bool read(const char* path) {
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    data_.resize(static_cast<size_t>(st.st_size) + 1);
    size_t length = 0;
    for (;;) {
      if (length == data_.size()) {
        std::vector<char> bigger(data_.size() * 2);
        std::memcpy(bigger.data(), data_.data(), length);
        explicit_bzero(data_.data(), data_.size());
        data_.swap(bigger);
      }
      const ssize_t n = ::read(fd.get(), data_.data() + length, data_.size() - length);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      length += static_cast<size_t>(n);
    }
    length_ = length;
    return true;
  }

  // The first line that starts with `name` and ':', without its line feed; empty when none.
  [[nodiscard]] std::string_view line_of(std::string_view name) const noexcept {
    const std::string_view text(data_.data(), length_);
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string_view line = text.substr(at, end - at);
      if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
          line[name.size()] == ':') {
        return line;
      }
      at = end + 1;
    }
    return {};
  }

 private:
  std::vector<char> data_;
  size_t length_ = 0;
};

// Field `index` (from 0) of the colon-separated `line`; empty when it has fewer.
std::string_view field(std::string_view line, int index) noexcept {
  for (int i = 0; i < index; ++i) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    line.remove_prefix(colon + 1);
  }
  return line.substr(0, line.find(':'));
}

}  // namespace

AccountLines::~AccountLines() {
  wipe(passwd_field);
  wipe(shadow_field);
}

// The files are searched as text for the line of the name, which is all a mend looks at; the C
// library's readers would parse every entry before it.
bool read_account_lines(const char* name, AccountLines& out, AccountFile which) noexcept {
  try {
    if (which != AccountFile::Shadow) {
      FileText passwd;
      if (!passwd.read(kPasswdPath)) return false;
      const std::string_view line = passwd.line_of(name);
      if (!line.empty()) {
        out.passwd = true;
        out.passwd_field = std::string(field(line, 1));
        // An id that is no number names no account of UID 0.
        const std::string uid(field(line, 2));
        char* end = nullptr;
        errno = 0;
        const unsigned long value = std::strtoul(uid.c_str(), &end, 10);
        out.uid = !uid.empty() && *end == '\0' && errno == 0 ? static_cast<uid_t>(value)
                                                              : static_cast<uid_t>(-1);
        out.home = std::string(field(line, 5));
      }
    }
    if (which != AccountFile::Passwd) {
      FileText shadow;
      if (!shadow.read(kShadowPath)) return false;
      const std::string_view line = shadow.line_of(name);
      if (!line.empty()) {
        out.shadow = true;
        out.shadow_field = std::string(field(line, 1));
      }
    }
    return true;
  } catch (...) {
    errno = ENOMEM;
    return false;
  }
}

const GroupLines* GroupFiles::find(const char* name) const noexcept {
  for (const GroupLines& group : groups) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

std::vector<std::string> GroupFiles::listing(const char* user) const {
  const auto has = [user](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), user) != list.end();
  };
  std::vector<std::string> out;
  for (const GroupLines& group : groups) {
    if (has(group.group_members) || has(group.gshadow_members) ||
        has(group.gshadow_administrators)) {
      out.push_back(group.name);
    }
  }
  return out;
}

bool read_group_files(GroupFiles& out) noexcept {
  out.groups.clear();
  out.read = false;
  const auto copy = [](char** list, std::vector<std::string>& to) {
    for (char** p = list; p != nullptr && *p != nullptr; ++p) to.emplace_back(*p);
  };
  try {
    const bool group_read = for_each_entry<struct group>(kGroupPath, fgetgrent_r,
                                                         [&](const struct group& g) {
      GroupLines& line = out.groups.emplace_back();
      line.name = g.gr_name;
      line.group_line = true;
      copy(g.gr_mem, line.group_members);
      return true;
    });
    if (!group_read) return false;
    const bool gshadow_read = for_each_entry<struct sgrp>(kGshadowPath, fgetsgent_r,
                                                          [&](const struct sgrp& g) {
      auto it = std::find_if(out.groups.begin(), out.groups.end(),
                             [&](const GroupLines& known) { return known.name == g.sg_namp; });
      if (it == out.groups.end()) {
        it = out.groups.emplace(out.groups.end());
        it->name = g.sg_namp;
      }
      it->gshadow_line = true;
      copy(g.sg_mem, it->gshadow_members);
      copy(g.sg_adm, it->gshadow_administrators);
      return true;
    });
    out.read = gshadow_read;
    return gshadow_read;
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
