// SPDX-License-Identifier: LGPL-2.1-or-later
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

#include "frame/boundary.hpp"
#include "frame/reason.hpp"
#include "history/entry_parser.hpp"
#include "history/history_replacement.hpp"
#include "history/line_reading.hpp"
#include "history/line_scanner.hpp"
#include "history/history_ops.hpp"
#include "history/white_space.hpp"
#include "libpasswd.h"

namespace libpasswd {

namespace {

// The line "%s:%d:%s\n" of an entry, written piece by piece: a rewrite writes one per line of
// the file, and formatting each with fprintf costs more than the copy itself.
bool write_entry(FILE* out, const char* user, int count, const char* list) noexcept {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  return fputs(user, out) != EOF && putc(':', out) != EOF &&
         fwrite(digits, 1, static_cast<size_t>(end - digits), out) ==
             static_cast<size_t>(end - digits) &&
         putc(':', out) != EOF && fputs(list, out) != EOF && putc('\n', out) != EOF;
}

// True when trimming to `depth` writes the line exactly as it was read, found without changing
// it: an entry in the written form ("name:count:hashes" and a line feed, with no comment, no
// leading white space, no third ':' and no NUL), whose count reads as "%d" writes it and is
// not above the depth. Such lines go out straight from the block; any other line is prepared
// and written anew, which gives the same bytes for these.
bool written_as_read(const char* line, size_t length, int depth) noexcept {
  if (line[length - 1] != '\n' || is_blank_char(line[0])) return false;
  const size_t n = length - 1;
  const char* const end = line + n;
  if (memchr(line, '#', n) != nullptr || memchr(line, '\0', n) != nullptr) return false;
  const auto* first = static_cast<const char*>(memchr(line, ':', n));
  if (first == nullptr) return false;
  const auto* second =
      static_cast<const char*>(memchr(first + 1, ':', static_cast<size_t>(end - first - 1)));
  if (second == nullptr ||
      memchr(second + 1, ':', static_cast<size_t>(end - second - 1)) != nullptr) {
    return false;
  }
  // The count: "0", or digits without a leading zero after an optional '-', within an int.
  const char* digit = first + 1;
  const bool negative = digit < second && *digit == '-';
  if (negative) ++digit;
  if (digit == second || (*digit == '0' && (negative || second - digit > 1))) return false;
  long long value = 0;
  for (; digit < second; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    value = value * 10 + (*digit - '0');
    if (value > 2147483648LL) return false;
  }
  if (negative) value = -value;
  return value >= INT_MIN && value <= INT_MAX && value <= depth;
}

// The rewrite of clear_old_pass for a depth above 0: 0, -1 when the file could not be read,
// written or replaced, -2 when memory ran out.
int trim(int depth) noexcept {

  HistoryReplacement file;
  switch (file.open(HistoryReplacement::Missing::Stop)) {
    case HistoryReplacement::Opened::Failed: return -1;
    case HistoryReplacement::Opened::NoHistory: return 0;
    case HistoryReplacement::Opened::Ready: break;
  }
  FILE* const out = file.out();
  const auto write = [out](const char* data, size_t length) noexcept {
    return fwrite(data, 1, length, out) == length;
  };

  BlockLines lines(file.old_file());
  LineCopy copy;
  for (;;) {
    const BlockLines::Read read = lines.next(write);
    if (read == BlockLines::Read::End) break;
    if (read != BlockLines::Read::Line) return rewrite_read_failure(read);
    if (written_as_read(lines.line(), lines.length(), depth)) {
      if (!lines.keep(write)) return -1;
      continue;
    }
    if (!lines.flush(write)) return -1;
    char* const line = copy.assign(lines.line(), lines.length());
    if (line == nullptr) return -2;

    // Only entries survive, each written anew: blank, comment and unreadable lines go.
    char* text = significant_text(line);
    if (text == nullptr) continue;
    HistoryEntry entry;
    if (parse_entry(text, entry) != kEntryAccepted) continue;

    long long count = entry.count;
    const char* kept = cut_oldest(entry.hashes, count, depth);
    // An entry without a hash list is written with an empty one: it keeps its place, and
    // recording and the check read both forms alike.
    if (!write_entry(out, entry.user, static_cast<int>(count), kept != nullptr ? kept : "")) {
      return -1;
    }
  }
  if (!lines.flush(write)) return -1;
  return file.commit();
}

}  // namespace

int clear_old_pass(int depth) noexcept {
  return note_rewrite_result(depth <= 0 ? remove_history() : trim(depth));
}

}  // namespace libpasswd

extern "C" int passwd_clear_old_pass(int depth) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::clear_old_pass(depth); });
}
