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
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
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

// The whole text of a file; with `secret`, wiped before its memory is given back (the shadow
// file's holds the hashes).
class FileText {
 public:
  explicit FileText(bool secret) noexcept : secret_(secret) {}
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  ~FileText() {
    if (secret_ && data_) explicit_bzero(data_.get(), capacity_);
  }

  // Reads `path` whole; a missing file is an empty text. False with errno set.
  [[nodiscard]] bool read(const char* path) {
    const UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT;
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return false;
    // One byte more than the file holds, so that the read that finds its end needs no growth.
    reserve(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
      if (length_ == capacity_) reserve(capacity_ * 2);
      const ssize_t n = ::read(fd.get(), data_.get() + length_, capacity_ - length_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) return true;
      length_ += static_cast<size_t>(n);
    }
  }

  // The first line that starts with `name` and ':', without its line feed; empty when none.
  [[nodiscard]] std::string_view line_of(const char* name) const {
    const std::string_view text(data_.get(), length_);
    const std::string key = std::string(name) + ':';
    size_t start = std::string_view::npos;
    if (text.compare(0, key.size(), key) == 0) {
      start = 0;
    } else {
      const size_t at = text.find('\n' + key);
      if (at != std::string_view::npos) start = at + 1;
    }
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find('\n', start) - start);
  }

  // Calls `visit` with each line whose first field is `name` (the text up to its first ':', or
  // the whole line), without its line feed, until it returns false.
  template <class Visit>
  void for_each_line_of(const char* name, Visit&& visit) const {
    const std::string_view text(data_.get(), length_);
    const size_t length = std::strlen(name);
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(start, end - start);
      if (line.size() >= length && line.compare(0, length, name) == 0 &&
          (line.size() == length || line[length] == ':') && !visit(line)) {
        return;
      }
      start = end + 1;
    }
  }

 private:
  void reserve(size_t capacity) {
    std::unique_ptr<char[]> bigger(new char[capacity]);
    if (length_ > 0) std::memcpy(bigger.get(), data_.get(), length_);
    if (secret_ && data_) explicit_bzero(data_.get(), capacity_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  const bool secret_;
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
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

// The id a field holds, or (id_t)-1 when it holds no number.
id_t id_of(std::string_view field) {
  const std::string text(field);
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && *end == '\0' && errno == 0 ? static_cast<id_t>(value)
                                                      : static_cast<id_t>(-1);
}

// Whether `line` has `fields` fields, those listed in `numbers` a number each, as the C
// library's reader takes an entry; libuser takes lines that it skips (fewer fields, a group id
// "10v1") for the account's.
bool is_whole_entry(std::string_view line, size_t fields, std::initializer_list<int> numbers) {
  if (static_cast<size_t>(std::count(line.begin(), line.end(), ':')) + 1 != fields) return false;
  for (const int index : numbers) {
    const std::string_view number = field(line, index);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Whether `text` has a line of `name` that is no whole entry.
bool has_broken_line(const FileText& text, const char* name, size_t fields,
                     std::initializer_list<int> numbers) {
  bool broken = false;
  text.for_each_line_of(name, [&](std::string_view line) {
    broken = !is_whole_entry(line, fields, numbers);
    return !broken;
  });
  return broken;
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
      FileText passwd(false);
      if (!passwd.read(kPasswdPath)) return false;
      const std::string_view line = passwd.line_of(name);
      if (!line.empty()) {
        out.passwd = true;
        out.passwd_field = std::string(field(line, 1));
        // An id that is no number names no account of UID 0.
        out.uid = static_cast<uid_t>(id_of(field(line, 2)));
        out.gid = static_cast<gid_t>(id_of(field(line, 3)));
        out.home = std::string(field(line, 5));
      }
      // The user and group ids: the C library reads no entry whose ids are not numbers.
      if (has_broken_line(passwd, name, 7, {2, 3})) out.broken = kPasswdPath;
    }
    if (which != AccountFile::Passwd) {
      FileText shadow(true);
      if (!shadow.read(kShadowPath)) return false;
      const std::string_view line = shadow.line_of(name);
      if (!line.empty()) {
        out.shadow = true;
        out.shadow_field = std::string(field(line, 1));
      }
      if (out.broken == nullptr && has_broken_line(shadow, name, 9, {})) out.broken = kShadowPath;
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
      line.gid = g.gr_gid;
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
