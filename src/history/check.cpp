// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>
#include <syslog.h>

#include <cstring>

#include "crypto/crypt_work.hpp"
#include "frame/boundary.hpp"
#include "log/printable.hpp"
#include "frame/reason.hpp"
#include "history/entry_parser.hpp"
#include "history/history_file.hpp"
#include "history/line_reading.hpp"
#include "history/line_scanner.hpp"
#include "history/history_ops.hpp"
#include "io/fd_util.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kNullArgument[] = "Cannot check password history: %s is null";

}  // namespace

int check_old_pass(const char* user, const char* password, int prehashed) noexcept {
  // Without a user or a candidate there is nothing to compare: the candidate counts as used, so
  // that a caller that refuses used passwords refuses this one rather than take it unchecked.
  if (user == nullptr || password == nullptr) {
    log_error<kNullArgument>(user == nullptr ? "user" : "password");
    return fail(PASSWD_E_INVALID, -1);
  }
  // From here on, a history that could not be read whole counts as no history: the candidate is
  // new (0), and the reason tells the caller that nothing, or not everything, was compared.
  const UniqueFile file(fopen(kHistoryPath, "re"));
  if (!file) {
    if (errno == ENOENT) return 0;
    syslog(LOG_ERR, kCannotOpen, kHistoryPath);
    return fail(PASSWD_E_HISTORY_FILE, 0);
  }

  // The first accepted line of the user is the one compared; the file is read no further.
  LineBuffer line;
  HistoryEntry entry;
  bool accepted = false;
  LineBuffer::Read read;
  while ((read = line.next(file.get())) == LineBuffer::Read::Line) {
    char* text = significant_text(line.data());
    if (text == nullptr || !matches_user(text, user)) continue;
    if (parse_entry(text, entry) == kEntryAccepted) {
      accepted = true;
      break;
    }
  }
  if (read == LineBuffer::Read::Failed) return fail(PASSWD_E_HISTORY_FILE, 0);
  if (read == LineBuffer::Read::NoMemory) return fail(PASSWD_E_NOMEM, 0);
  if (!accepted || entry.hashes == nullptr) return 0;

  // One working area for every element, made on the first one that is hashed.
  CryptWork work;
  for (char* element = entry.hashes; element != nullptr;) {
    char* comma = std::strchr(element, ',');
    if (comma != nullptr) *comma = '\0';
    if (*element != '\0') {
      const bool same = prehashed != 0 ? std::strcmp(password, element) == 0
                                       : work.matches(password, element) == CryptWork::Match::Same;
      if (same) return fail(PASSWD_E_REPEATED, -1);
      // Without the working area nothing can be compared.
      if (prehashed == 0 && !work.made()) return fail(PASSWD_E_NOMEM, 0);
    }
    element = comma != nullptr ? comma + 1 : nullptr;
  }
  return 0;
}

}  // namespace libpasswd

extern "C" int passwd_check_old_pass(const char* user, const char* password, int prehashed) noexcept {
  return libpasswd::at_boundary(0, [&] { return libpasswd::check_old_pass(user, password, prehashed); });
}
