// SPDX-License-Identifier: LGPL-2.1-or-later
// The listing of the accounts of /etc/shadow, on arbitrary shadow files, through the exported
// passwd_get_users.
//
// Input: a line with the number of records offered (decimal), then the bytes of /etc/shadow.
// Without a line feed after the number there is no shadow file. Checked on every input:
// - a negative number gives -1 with PASSWD_E_INVALID, no file gives -2 with PASSWD_E_STORAGE,
//   and neither touches a record;
// - otherwise the result is 0 and the records are what the C library's own stream reader
//   (fgetspent, the outside judge) reads from the file, in order, as many as offered, each
//   name and password field cut to 2,047 bytes and terminated; the count says how many;
// - each listed name, with its password field, starts a line of the file (after white space),
//   in the order of the lines, as the C library's reader takes a line (see as_read);
// - no record past the count is written, nor the shadow file, and no log line holds a control
//   character.
#include <shadow.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "libpasswd.h"

namespace {

using fuzz::require;

constexpr char kShadow[] = "/etc/shadow";
// The most records offered: more than the lines of the big seeds.
constexpr int kMostRecords = 2100;
constexpr unsigned char kUntouched = 0xa5;

struct Account {
  std::string name, hash;
};

// What the C library's stream reader makes of the file, cut as a record holds it.
std::vector<Account> judge() {
  std::vector<Account> out;
  FILE* file = std::fopen(kShadow, "re");
  require(file != nullptr, "the judge cannot open the shadow file");
  while (const struct spwd* entry = fgetspent(file)) {
    Account account{entry->sp_namp, entry->sp_pwdp != nullptr ? entry->sp_pwdp : ""};
    const size_t most = sizeof(passwd_shadow_record{}.name) - 1;
    if (account.name.size() > most) account.name.resize(most);
    if (account.hash.size() > most) account.hash.resize(most);
    out.push_back(std::move(account));
  }
  std::fclose(file);
  return out;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text of `line` (with its line feed, if it has one) as the C library's reader takes it: it
// moves the text after the leading white space to the front, but only up to a NUL byte, so that
// bytes stay behind it (" -1 " at the end of a file reads "-1  "), and ends it at the first
// line feed or NUL.
std::string as_read(std::string line) {
  size_t skip = 0;
  while (skip < line.size() && is_space(line[skip])) ++skip;
  if (skip > 0) {
    const size_t length = std::strlen(line.c_str() + skip);
    std::memmove(line.data(), line.data() + skip, length);
  }
  return line.substr(0, line.find_first_of(std::string("\n\0", 2)));
}

// Whether each account starts a line of `bytes` of its own, in order: its name, then ':' and
// its password field (a cut one as a prefix), or the end of the line.
bool in_file_order(std::string_view bytes, const std::vector<Account>& accounts) {
  const std::vector<std::string> lines = fuzz::split_lines(bytes);
  size_t next = 0;
  for (const Account& account : accounts) {
    bool found = false;
    while (!found && next < lines.size()) {
      const std::string line = as_read(lines[next++]);
      std::string_view text = line;
      if (text.substr(0, account.name.size()) != account.name) continue;
      text.remove_prefix(account.name.size());
      found = text.empty() || account.name.size() == 2047 ||
              (text[0] == ':' && text.substr(1, account.hash.size()) == account.hash);
    }
    if (!found) return false;
  }
  return true;
}

bool untouched(const passwd_shadow_record& record) {
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (p[i] != kUntouched) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_private_namespace({});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string count_text;
  const bool file_exists = fuzz::take_line(rest, count_text);
  if (!file_exists) count_text.assign(rest);
  int offered = fuzz::parse_int(count_text);
  if (offered > kMostRecords) offered = kMostRecords;

  fuzz::remove_tree(kShadow);
  if (file_exists) fuzz::write_file(kShadow, rest, 0640);
  // One past the offered records is there too, to show that nothing is written past them.
  static std::vector<passwd_shadow_record> records(kMostRecords + 1);
  const size_t used = static_cast<size_t>(offered < 0 ? 1 : offered + 1);
  std::memset(records.data(), kUntouched, used * sizeof(passwd_shadow_record));

  int count = offered;
  const int result = passwd_get_users(records.data(), &count);
  const int reason = passwd_last_error();
  require(fuzz::log_lines_with_control_characters() == 0, "a log line holds a control character");
  if (file_exists) require(fuzz::read_file(kShadow) == rest, "the listing changed the file");

  if (offered < 0 || !file_exists) {
    require(offered < 0 ? result == -1 && reason == PASSWD_E_INVALID
                        : result == -2 && reason == PASSWD_E_STORAGE,
            "a refused listing's result or reason");
    for (size_t i = 0; i < used; ++i) require(untouched(records[i]), "a refused listing wrote");
    return 0;
  }
  require(result == 0 && reason == PASSWD_E_NONE, "the listing failed");
  std::vector<Account> expected = judge();
  if (expected.size() > static_cast<size_t>(offered)) expected.resize(static_cast<size_t>(offered));
  require(count == static_cast<int>(expected.size()), "the count is not what the file holds");
  std::vector<Account> listed;
  for (int i = 0; i < count; ++i) {
    const passwd_shadow_record& record = records[static_cast<size_t>(i)];
    require(std::memchr(record.name, '\0', sizeof record.name) != nullptr &&
                std::memchr(record.hash, '\0', sizeof record.hash) != nullptr,
            "a record is not terminated");
    listed.push_back({record.name, record.hash});
  }
  require(listed.size() == expected.size(), "the listing's length");
  for (size_t i = 0; i < listed.size(); ++i) {
    require(listed[i].name == expected[i].name, "a listed name is not the judge's");
    require(listed[i].hash == expected[i].hash, "a listed password field is not the judge's");
  }
  require(in_file_order(rest, listed), "a listed account does not start a line, in order");
  for (size_t i = static_cast<size_t>(count); i < used; ++i) {
    require(untouched(records[i]), "a record past the count was written");
  }
  return 0;
}
