// SPDX-License-Identifier: LGPL-2.1-or-later
#include <cstdlib>
#include <cstring>

#include "crypto/hash_cost.hpp"
#include "frame/boundary.hpp"
#include "log/printable.hpp"
#include "frame/reason.hpp"
#include "history/entry_parser.hpp"
#include "history/recordable.hpp"
#include "history/history_replacement.hpp"
#include "history/line_reading.hpp"
#include "history/line_scanner.hpp"
#include "history/history_ops.hpp"
#include "libpasswd.h"

namespace libpasswd {
namespace {

constexpr char kBadUser[] = "Cannot record password history: unusable user name";
constexpr char kBadHash[] = "Cannot record password history of %s: unusable hash";
constexpr char kCostlyHash[] = "Cannot record password history of %s: hash over the cost limit";

bool write_bytes(FILE* out, const char* data, size_t length) noexcept {
  return fwrite(data, 1, length, out) == length;
}

// The rewrite of save_old_pass, once the input is accepted: 0, -1 when the file could not be
// read, written or replaced, -2 when memory ran out.
int record(const char* user, const char* hash, int depth) noexcept {

  HistoryReplacement file;
  if (file.open(HistoryReplacement::Missing::Create) == HistoryReplacement::Opened::Failed) return -1;
  FILE* const out = file.out();
  const auto write = [out](const char* data, size_t length) noexcept {
    return write_bytes(out, data, length);
  };

  bool found = false;
  // True when the last line carried through is the old file's last and has no line feed.
  bool unterminated = false;
  if (FILE* old = file.old_file()) {
    BlockLines lines(old);
    LineCopy copy;
    for (;;) {
      const BlockLines::Read read = lines.next(write);
      if (read == BlockLines::Read::End) break;
      if (read != BlockLines::Read::Line) return rewrite_read_failure(read);

      const char* const bytes = lines.line();
      const size_t length = lines.length();
      // Lines of other users, and blank ones, go through as read, straight from the block.
      const auto carry = [&] {
        unterminated = bytes[length - 1] != '\n';
        return lines.keep(write);
      };
      if (!line_may_match_user(bytes, length, user)) {
        if (!carry()) return -1;
        continue;
      }
      // What was kept goes out before anything of this line's own; the line is prepared in a
      // copy, and its bytes as read stay in the block for carrying it through unchanged.
      if (!lines.flush(write)) return -1;
      char* const line = copy.assign(bytes, length);
      if (line == nullptr) return -2;

      char* text = significant_text(line);
      if (text == nullptr || !matches_user(text, user)) {
        if (!carry()) return -1;
        continue;
      }
      HistoryEntry entry;
      if (parse_entry(text, entry) != kEntryAccepted) continue;  // dropped

      const long long stored = count_hashes(entry.hashes);
      if (stored != 0) {
        found = true;
        const char* last_comma = std::strrchr(entry.hashes, ',');
        const char* newest = last_comma != nullptr ? last_comma + 1 : entry.hashes;
        if (std::strcmp(newest, hash) == 0) {
          if (!carry()) return -1;
          continue;
        }
      }
      long long kept = stored + 1;
      const char* older = cut_oldest(entry.hashes, kept, depth);
      const int written = kept == 1 ? fprintf(out, "%s:%d:%s\n", entry.user, 1, hash)
                                    : fprintf(out, "%s:%d:%s,%s\n", entry.user,
                                              static_cast<int>(kept), older, hash);
      if (written < 0) return -1;
      unterminated = false;
      found = true;
    }
    if (!lines.flush(write)) return -1;
  }

  if (!found) {
    // An old last line without a line feed would otherwise run into the new entry.
    if (unterminated && fputc('\n', out) == EOF) return -1;
    if (fprintf(out, "%s:1:%s\n", user, hash) < 0) return -1;
  }
  return file.commit();
}

}  // namespace

int save_old_pass(const char* user, const char* hash, int depth) noexcept {
  if (depth <= 0) return 0;
  if (hash == nullptr || *hash == '\0') return 0;
  // Refused before anything is opened; neither text goes to the log as it is.
  if (!is_recordable_user(user)) {
    log_error<kBadUser>();
    return fail(PASSWD_E_INVALID, -1);
  }
  if (!is_recordable_hash(hash)) {
    log_error<kBadHash>(user);
    return fail(PASSWD_E_INVALID, -1);
  }
  // Each later check of a password against the history would run crypt with it.
  if (!is_bounded_cost(hash)) {
    log_error<kCostlyHash>(user);
    return fail(PASSWD_E_INVALID, -1);
  }
  return note_rewrite_result(record(user, hash, depth));
}

}  // namespace libpasswd

extern "C" int passwd_save_old_pass(const char* user, const char* hash, int depth) noexcept {
  return libpasswd::at_boundary(-1, [&] { return libpasswd::save_old_pass(user, hash, depth); });
}
