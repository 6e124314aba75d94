// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fixtures.hpp"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sandbox.hpp"

namespace bench {
namespace {

// Builds each fixture as whole strings in memory and writes them out over a freshly reset base.
// The account files come from one routine, which the history and privilege fixtures call with ten
// accounts, so that only the file under test grows with their size. Names and hashes are functions
// of an index, which lets the operations work out what a fixture holds without reading it.
constexpr char kHistoryPath[] = "/mnt/net_fs/mnt/config/etc/opasswd";
constexpr char kPrivPath[] = "/etc/users_priv_lvl";
constexpr int kFirstUid = 1000;
constexpr int kAdminGid = 1000;
constexpr int kNogroupGid = 65534;

std::string make_hash(int index) {
  char setting[32];
  std::snprintf(setting, sizeof setting, "$6$benchsalt%05d$", index);
  crypt_data data{};
  const char* hash = crypt_r(kPassword, setting, &data);
  if (hash == nullptr || hash[0] == '*') throw std::runtime_error("crypt refused a setting");
  // Points into `data`, so the conversion to std::string has to copy it before `data` goes away.
  return hash;
}

// Accounts op00000 .. op<accounts-1> with their group memberships, or just the system entries
// for accounts == 0.
void write_account_files(int accounts) {
  const std::string& hash = sha512_hash(0);
  std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
  std::string shadow = "root:*:19000:0:99999:7:::\nnobody:*:19000:0:99999:7:::\n";
  std::string members;
  passwd.reserve(passwd.size() + static_cast<size_t>(accounts) * 70);
  shadow.reserve(shadow.size() + static_cast<size_t>(accounts) * 140);
  for (int i = 0; i < accounts; ++i) {
    const std::string name = account_name(i);
    char line[256];
    std::snprintf(line, sizeof line, "%s:x:%d:%d::/mnt/config/home/%s:/usr/bin/clish\n",
                  name.c_str(), kFirstUid + i, kNogroupGid, name.c_str());
    passwd += line;
    shadow += name + ":" + hash + ":19000:0:99999:7:::\n";
    // Two accounts give "op00000,op00001", used in both group and gshadow.
    if (i > 0) members += ',';
    members += name;
  }
  write_file("/etc/passwd", passwd);
  write_file("/etc/shadow", shadow, 0640);
  write_file("/etc/group", "root:x:0:\nnogroup:x:65534:\nadmin:x:" + std::to_string(kAdminGid) +
                               ":" + members + "\n");
  write_file("/etc/gshadow", "root:*::\nnogroup:*::\nadmin:!::" + members + "\n", 0640);
}

}  // namespace

std::string account_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "op%05d", index);
  return name;
}

const std::string& sha512_hash(int index) {
  static std::vector<std::string> hashes;
  // Fills every index up to the one asked for. Growth may move the strings, so a returned
  // reference has to be used or copied before a call with a higher index.
  while (static_cast<int>(hashes.size()) <= index) {
    hashes.push_back(make_hash(static_cast<int>(hashes.size())));
  }
  return hashes[static_cast<size_t>(index)];
}

void write_accounts(int accounts) {
  reset_base();
  write_account_files(accounts);
}

void write_history(int users) {
  reset_base();
  write_account_files(10);
  std::string list;
  for (int h = 0; h < kHistoryDepth; ++h) {
    if (h > 0) list += ',';
    // Indices 1 to 5: hash 0 is the accounts' current password and stays out of the history.
    list += sha512_hash(h + 1);
  }
  std::string content;
  // Beyond the hashes a line needs 11 bytes: 7 for the name, 3 for ":5:" and a newline.
  content.reserve(static_cast<size_t>(users) * (list.size() + 12));
  std::string middle(1, ':');
  middle += std::to_string(kHistoryDepth);
  middle += ':';
  for (int i = 0; i < users; ++i) content += account_name(i) + middle + list + "\n";
  write_file(kHistoryPath, content, 0600);
}

void write_priv(int users) {
  reset_base();
  write_account_files(10);
  std::string content;
  content.reserve(static_cast<size_t>(users) * 12);
  // Levels cycle through 1 to 15: user 14 gets 15 and user 15 gets 1 again.
  for (int i = 0; i < users; ++i) content += account_name(i) + ":" + std::to_string(1 + i % 15) + "\n";
  write_file(kPrivPath, content, 0644);
}

void write_shadow(int entries) {
  reset_base();
  write_account_files(entries);
}

}  // namespace bench
