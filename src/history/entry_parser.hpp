// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The fields of one history line and its list of hashes.

namespace libpasswd {

// One parsed line. The fields point into the line buffer and live until the next line is read.
struct HistoryEntry {
  char* user = nullptr;
  int count = 0;           // as read; out-of-range values are clamped to the 32-bit range
  char* hashes = nullptr;  // null when the line has no second ':' (not the same as empty)
};

inline constexpr int kEntryAccepted = 0;
inline constexpr int kEntryRejected = 1;

// Splits the significant text at its ':' (writing terminators into it) and reads the count as
// strtol does: leading white space and one sign are fine, anything after the digits rejects the
// line, an empty count is 0. Text after a third ':' is ignored. kEntryAccepted or kEntryRejected.
[[nodiscard]] int parse_entry(char* text, HistoryEntry& entry) noexcept;

// The number of hashes in a list as recording counts them: 0 for an absent or empty list,
// otherwise the commas plus one (so empty elements count).
[[nodiscard]] long long count_hashes(const char* hashes) noexcept;

// Drops the oldest hashes of `hashes` while `count` is above `depth`, one per comma at most,
// and lowers `count` to `depth`. The work is bounded by the list, not by the count. Returns the
// rest of the list (a suffix of it); `hashes` may be null.
[[nodiscard]] char* cut_oldest(char* hashes, long long& count, int depth) noexcept;

}  // namespace libpasswd
