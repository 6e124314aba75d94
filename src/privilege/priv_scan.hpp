// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// The privilege rewrite's scan of a block of whole lines: does every line have a ':', and where
// are the lines of one account. Lines are short, so the scan reads 64 bytes at a time as bit
// masks of line feeds and colons, and looks closer only at names that end in the account's last
// character.

#include <stdint.h>
#include <string.h>

#include <cstddef>

// PASSWD_PORTABLE_SCAN: the form without SSE2 on any machine (its tests run it).
#if defined(__SSE2__) && !defined(PASSWD_PORTABLE_SCAN)
#define PASSWD_SCAN_SSE2 1
#include <emmintrin.h>
#endif

namespace libpasswd {

namespace priv_scan_detail {

// One bit per byte of the 64 at `p`, the lowest for the first: the bytes equal to '\n', to ':'
// and to `last`.
struct Masks {
  uint64_t feeds;
  uint64_t colons;
  uint64_t lasts;
};

inline Masks masks_of(const char* p, char last) noexcept {
  Masks m{0, 0, 0};
#if defined(PASSWD_SCAN_SSE2)
  const __m128i feed = _mm_set1_epi8('\n');
  const __m128i colon = _mm_set1_epi8(':');
  const __m128i wanted = _mm_set1_epi8(last);
  for (size_t i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = [&](__m128i c) {
      return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))));
    };
    m.feeds |= bits(feed) << (16 * i);
    m.colons |= bits(colon) << (16 * i);
    m.lasts |= bits(wanted) << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == '\n') m.feeds |= bit;
    if (p[i] == ':') m.colons |= bit;
    if (p[i] == last) m.lasts |= bit;
  }
#endif
  return m;
}

}  // namespace priv_scan_detail

// Scans the `length` bytes at `data`: whole lines, of which only the last may lack its line
// feed. Calls `own(start, end)` in order for each line of `user` (the text before the line's
// first ':' is the name; [start, end) covers the line with its line feed). A name holding ':' or
// a line feed has no line. False when a line has no ':' (the scan stops there).
template <class Own>
[[nodiscard]] bool scan_priv_lines(const char* data, size_t length, const char* user,
                                   size_t user_length, Own&& own) noexcept {
  using priv_scan_detail::Masks;
  const bool may_have_lines =
      memchr(user, ':', user_length) == nullptr && memchr(user, '\n', user_length) == nullptr;
  // With an empty name every first colon needs a look; otherwise the byte before it must be the
  // name's last.
  const char last = user_length > 0 ? user[user_length - 1] : ':';
  // The last line feed or colon seen is a line feed (or none was seen): a ':' now is the first
  // of its line, a line feed now ends a line without one.
  bool after_feed = true;
  bool last_before = false;  // the byte before the current 64 is `last`
  size_t skip_to = 0;        // bytes of a line handed to `own` are not looked at again
  for (size_t at = 0; at < length; at += 64) {
    Masks m;
    const size_t n = length - at < 64 ? length - at : 64;
    if (n == 64) {
      m = priv_scan_detail::masks_of(data + at, last);
    } else {
      // The tail: its bytes, then zeros, which are no line feed, colon or name character.
      char tail[64] = {};
      memcpy(tail, data + at, n);
      m = priv_scan_detail::masks_of(tail, last);
    }
    // `after`: the bytes whose last line feed or colon before them is a line feed, for all 64
    // at once. Adding the line feeds to the non-colons carries each line feed's bit up to the
    // next colon; the state coming in is a carry into the lowest bit, the carry out the state
    // for the next 64 bytes.
    const uint64_t not_colons = ~m.colons;
    uint64_t sum = 0;
    const bool carry1 = __builtin_add_overflow(not_colons, m.feeds, &sum);
    const bool carry2 = __builtin_add_overflow(sum, uint64_t{after_feed ? 1u : 0u}, &sum);
    const uint64_t after = sum ^ not_colons ^ m.feeds;
    after_feed = carry1 || carry2;
    if ((m.feeds & after) != 0) return false;
    uint64_t candidates = m.colons & after;
    if (user_length > 0) candidates &= (m.lasts << 1) | (last_before ? 1u : 0u);
    last_before = (m.lasts >> 63) != 0;
    if (!may_have_lines) continue;
    while (candidates != 0) {
      const size_t colon = at + static_cast<size_t>(__builtin_ctzll(candidates));
      candidates &= candidates - 1;
      if (colon < skip_to || colon < user_length) continue;
      const size_t start = colon - user_length;
      if (start != 0 && data[start - 1] != '\n') continue;
      // From the end: names of one pattern differ in their last characters most.
      size_t same = user_length;
      while (same > 0 && data[start + same - 1] == user[same - 1]) --same;
      if (same != 0) continue;
      const auto* feed = static_cast<const char*>(memchr(data + colon, '\n', length - colon));
      const size_t end = feed != nullptr ? static_cast<size_t>(feed - data) + 1 : length;
      own(start, end);
      skip_to = end;
    }
  }
  // A last line without its line feed needs its ':' too.
  return length == 0 || data[length - 1] == '\n' || !after_feed;
}

}  // namespace libpasswd
