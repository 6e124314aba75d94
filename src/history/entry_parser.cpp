// SPDX-License-Identifier: LGPL-2.1-or-later
#include <errno.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "history/entry_parser.hpp"

namespace libpasswd {

int parse_entry(char* text, HistoryEntry& entry) noexcept {
  char* colon = std::strchr(text, ':');
  if (colon == nullptr) return kEntryRejected;
  *colon = '\0';
  entry.user = text;

  char* count_text = colon + 1;
  char* count_end = std::strchr(count_text, ':');
  if (count_end != nullptr) *count_end = '\0';

  char* rest = nullptr;
  errno = 0;
  const long value = std::strtol(count_text, &rest, 10);
  // An empty count reads as 0; a count with anything after its digits (or without digits)
  // does not read at all.
  if (*rest != '\0') return kEntryRejected;
  // strtol clamps to the range of long; the count is a 32-bit value, clamped the same way.
  entry.count = value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);

  entry.hashes = nullptr;
  if (count_end != nullptr) {
    entry.hashes = count_end + 1;
    if (char* list_end = std::strchr(entry.hashes, ':')) *list_end = '\0';
  }
  return kEntryAccepted;
}

long long count_hashes(const char* hashes) noexcept {
  if (hashes == nullptr || *hashes == '\0') return 0;
  long long n = 1;
  for (const char* p = hashes; (p = std::strchr(p, ',')) != nullptr; ++p) ++n;
  return n;
}

char* cut_oldest(char* hashes, long long& count, int depth) noexcept {
  if (count <= depth) return hashes;
  // One element per surplus count, as long as there is a comma to pass: a count far above the
  // list's length costs no more than the list.
  for (long long surplus = count - depth; surplus > 0 && hashes != nullptr; --surplus) {
    char* comma = std::strchr(hashes, ',');
    if (comma == nullptr) break;
    hashes = comma + 1;
  }
  count = depth;
  return hashes;
}

}  // namespace libpasswd
