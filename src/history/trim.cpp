#include <charconv>
#include <cstdio>

#include "frame/boundary.hpp"
#include "history/history_file.hpp"
#include "history/history_ops.hpp"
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

}  // namespace

int clear_old_pass(int depth) noexcept {
  if (depth <= 0) return remove_history();

  LineBuffer line;
  SafeReplacement file;
  switch (file.open(SafeReplacement::Missing::Stop)) {
    case SafeReplacement::Opened::Failed: return -1;
    case SafeReplacement::Opened::NoHistory: return 0;
    case SafeReplacement::Opened::Ready: break;
  }

  for (;;) {
    const LineBuffer::Read read = line.next(file.old_file());
    if (read == LineBuffer::Read::End) break;
    if (read != LineBuffer::Read::Line) return rewrite_read_failure(read);

    // Only entries survive, each written anew: blank, comment and unreadable lines go.
    char* text = significant_text(line.data());
    if (text == nullptr) continue;
    HistoryEntry entry;
    if (parse_entry(text, entry) != kEntryAccepted) continue;

    long long count = entry.count;
    const char* kept = cut_oldest(entry.hashes, count, depth);
    // An entry without a hash list is written with an empty one: it keeps its place, and
    // recording and the check read both forms alike.
    if (!write_entry(file.out(), entry.user, static_cast<int>(count), kept != nullptr ? kept : "")) {
      return -1;
    }
  }
  return file.commit();
}

}  // namespace libpasswd

extern "C" int passwd_clear_old_pass(int depth) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::clear_old_pass(depth); });
}
