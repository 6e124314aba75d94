// SPDX-License-Identifier: LGPL-2.1-or-later
#include "crypto/hash_cost.hpp"

#include <crypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace libpasswd {
namespace {

// The caps. Each keeps one crypt() within about twice the time of SHA-512-crypt's 1,000,000
// rounds, and takes every default of crypt_gensalt (docs/crypto.md has the measurements).
constexpr std::uint64_t kShaCryptRounds = 1'000'000;  // $5$, $6$: rounds=
constexpr std::uint64_t kBcryptCost = 13;             // $2a$, $2b$, $2x$, $2y$: log2 of the rounds
constexpr std::uint64_t kSha1CryptRounds = 800'000;   // $sha1$
constexpr std::uint64_t kSunMd5Rounds = 300'000;      // $md5: rounds= on top of its basic 4096
constexpr std::uint64_t kBsdiCount = 3'000'000;       // _: the count of 4 characters
// The scrypt family, in blocks of 128 bytes: N x r x p x (t + 1), with N counted as at least 32
// and r as at least 8. Smaller ones cost more a block: with a tiny N most of the work is the key
// derivation over the p x r blocks around the memory-hard part, with r = 1 each block is a memory
// access of its own.
constexpr std::uint64_t kYescryptBlocks = std::uint64_t{1} << 21;  // $y$, $gy$, yescrypt's mode
constexpr std::uint64_t kScryptBlocks = std::uint64_t{1} << 20;    // $7$; $y$, $gy$, scrypt's modes
constexpr std::uint64_t kLeastN = 32;
constexpr std::uint64_t kLeastR = 8;

// The flavours of yescrypt's parameter field that crypt runs: scrypt's classic mode (0), its
// write-once mode (1), and yescrypt's own, the one crypt_gensalt writes ("j").
constexpr std::uint64_t kScryptClassic = 0;
constexpr std::uint64_t kScryptWriteOnce = 1;
constexpr std::uint64_t kYescryptOwn = 47;

constexpr char kRounds[] = "rounds=";
constexpr std::size_t kRoundsLength = sizeof kRounds - 1;
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool starts_with(const char* text, const char* prefix) noexcept {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The value of a character of crypt's alphabet, or -1 (also for the terminating null).
int digit64(char c) noexcept {
  const char* at = c != '\0' ? std::strchr(kAlphabet, c) : nullptr;
  return at != nullptr ? static_cast<int>(at - kAlphabet) : -1;
}

// Reads the decimal number at `text`: digits alone, no sign or space (which the reading of some
// methods would take, "-1" there being the largest count). Leading zeros add nothing. Null when
// no digit comes first; else the end of the digits, with `value` the number, or for a number
// above `limit` some value above it, however many digits the number has.
const char* read_decimal(const char* text, std::uint64_t limit, std::uint64_t& value) noexcept {
  if (*text < '0' || *text > '9') return nullptr;
  value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Once above `limit` the value stays as it is, so that it never wraps.
    if (value <= limit) value = value * 10 + static_cast<std::uint64_t>(*text - '0');
  }
  return text;
}

// "rounds=N$" at `text`, N at most `cap`. crypt reads the first count and takes a second
// "rounds=" for salt; a reader that took the last would run that one, so none is accepted.
bool rounds_within(const char* text, std::uint64_t cap) noexcept {
  std::uint64_t rounds = 0;
  const char* end = read_decimal(text + kRoundsLength, cap, rounds);
  return end != nullptr && *end == '$' && rounds <= cap && !starts_with(end + 1, kRounds);
}

// `width` characters at `text` as a number of crypt's alphabet, lowest first; null when one is
// not of the alphabet.
const char* read_fixed64(const char* text, int width, std::uint64_t& value) noexcept {
  value = 0;
  for (int i = 0; i < width; ++i, ++text) {
    const int d = digit64(*text);
    if (d < 0) return nullptr;
    value |= static_cast<std::uint64_t>(d) << (6 * i);
  }
  return text;
}

// A number of yescrypt's parameter field, of one to six characters: its first character tells
// how many follow it and, with those, the value counted from the smallest value of that length.
// One has 48 first characters, two 8, three 4, four 2, five and six 1. Each value has a single
// spelling, so there are no leading zeros; six characters stay far below 2^32. `least` is added:
// the field writes p less 2, N's exponent, r and t less 1.
const char* read_yescrypt_number(const char* text, std::uint64_t least,
                                 std::uint64_t& value) noexcept {
  struct Length {
    int first;  // the first of its first characters
    int more;   // characters after the first
  };
  constexpr Length kLengths[] = {{0, 0}, {48, 1}, {56, 2}, {60, 3}, {62, 4}, {63, 5}};
  const int c = digit64(*text);
  if (c < 0) return nullptr;
  std::uint64_t shorter = 0;  // how many values the shorter lengths have
  std::size_t length = 0;
  while (length + 1 < std::size(kLengths) && c >= kLengths[length + 1].first) {
    const int firsts = kLengths[length + 1].first - kLengths[length].first;
    shorter += static_cast<std::uint64_t>(firsts) << (6 * kLengths[length].more);
    ++length;
  }
  const int more = kLengths[length].more;
  std::uint64_t rest = static_cast<std::uint64_t>(c - kLengths[length].first);
  ++text;
  for (int i = 0; i < more; ++i, ++text) {
    const int d = digit64(*text);
    if (d < 0) return nullptr;
    rest = rest << 6 | static_cast<std::uint64_t>(d);
  }
  value = least + shorter + rest;
  return text;
}

// The parameters of the scrypt family: N's exponent, r, p and yescrypt's t.
struct Blocks {
  std::uint64_t log2_n = 0;
  std::uint64_t r = 0;
  std::uint64_t p = 1;
  std::uint64_t t = 0;
};

bool blocks_within(std::uint64_t cap, const Blocks& b) noexcept {
  // 2^32 blocks are far past any cap, and a shift takes no more than 63.
  if (b.log2_n >= 32) return false;
  const std::uint64_t n = std::uint64_t{1} << b.log2_n;
  // Each factor is at least 1; the product is compared with the cap before it could overflow.
  const std::uint64_t factors[] = {std::max(n, kLeastN), std::max(b.r, kLeastR),
                                   std::max(b.p, std::uint64_t{1}), b.t + 1};
  std::uint64_t product = 1;
  for (const std::uint64_t factor : factors) {
    if (factor > cap / product) return false;
    product *= factor;
  }
  return true;
}

// Each reads what follows its prefix.

bool sha_crypt_bounded(const char* rest) noexcept {
  // Without a count, the default 5000 rounds.
  return !starts_with(rest, kRounds) || rounds_within(rest, kShaCryptRounds);
}

bool sun_md5_bounded(const char* rest) noexcept {
  // "$md5,rounds=N$" or "$md5$rounds=N$"; without a count, the basic 4096 rounds alone.
  if (*rest != ',' && *rest != '$') return false;
  ++rest;
  return !starts_with(rest, kRounds) || rounds_within(rest, kSunMd5Rounds);
}

bool sha1_crypt_bounded(const char* rest) noexcept {
  std::uint64_t rounds = 0;
  const char* end = *rest == '$' ? read_decimal(rest + 1, kSha1CryptRounds, rounds) : nullptr;
  return end != nullptr && *end == '$' && rounds <= kSha1CryptRounds;
}

bool bcrypt_bounded(const char* rest) noexcept {
  // Two digits, as crypt takes the cost.
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(rest[0]) || !digit(rest[1]) || rest[2] != '$') return false;
  const int cost = (rest[0] - '0') * 10 + (rest[1] - '0');
  return static_cast<std::uint64_t>(cost) <= kBcryptCost;
}

bool bsdi_bounded(const char* rest) noexcept {
  std::uint64_t count = 0;
  return read_fixed64(rest, 4, count) != nullptr && count <= kBsdiCount;
}

bool scrypt_bounded(const char* rest) noexcept {
  // N's exponent in one character, r and p in five each.
  Blocks b;
  const char* at = read_fixed64(rest, 1, b.log2_n);
  if (at != nullptr) at = read_fixed64(at, 5, b.r);
  if (at != nullptr) at = read_fixed64(at, 5, b.p);
  return at != nullptr && blocks_within(kScryptBlocks, b);
}

bool yescrypt_bounded(const char* rest) noexcept {
  // Flavour, N's exponent and r; then, when a number comes before the '$', which of p (1) and t
  // (2) follow it. Its bits for upgrades and a ROM (4, 8), which crypt refuses, leave their
  // numbers before the '$'; the higher bits crypt ignores.
  std::uint64_t flavour = 0;
  Blocks b;
  const char* at = read_yescrypt_number(rest, 0, flavour);
  if (at != nullptr) at = read_yescrypt_number(at, 1, b.log2_n);
  if (at != nullptr) at = read_yescrypt_number(at, 1, b.r);
  if (at != nullptr && *at != '$') {
    std::uint64_t have = 0;
    at = read_yescrypt_number(at, 1, have);
    if (at != nullptr && (have & 1) != 0) at = read_yescrypt_number(at, 2, b.p);
    if (at != nullptr && (have & 2) != 0) at = read_yescrypt_number(at, 1, b.t);
  }
  if (at == nullptr || *at != '$') return false;
  if (flavour == kYescryptOwn) return blocks_within(kYescryptBlocks, b);
  if (flavour == kScryptClassic || flavour == kScryptWriteOnce) {
    return blocks_within(kScryptBlocks, b);
  }
  return false;
}

bool fixed_cost(const char*) noexcept { return true; }

struct Method {
  const char* prefix;
  bool (*bounded)(const char* rest) noexcept;
};

constexpr Method kMethods[] = {
    {"$6$", sha_crypt_bounded},  {"$5$", sha_crypt_bounded}, {"$y$", yescrypt_bounded},
    {"$gy$", yescrypt_bounded},  {"$7$", scrypt_bounded},    {"$2a$", bcrypt_bounded},
    {"$2b$", bcrypt_bounded},    {"$2x$", bcrypt_bounded},   {"$2y$", bcrypt_bounded},
    {"$sha1", sha1_crypt_bounded}, {"$md5", sun_md5_bounded}, {"_", bsdi_bounded},
    {"$1$", fixed_cost},         {"$3$", fixed_cost},
};

}  // namespace

bool is_bounded_cost(const char* hash) noexcept {
  if (hash == nullptr) return true;
  while (*hash == '!') ++hash;
  for (const Method& method : kMethods) {
    if (starts_with(hash, method.prefix)) return method.bounded(hash + std::strlen(method.prefix));
  }
  // DES and bigcrypt, of a fixed cost, have no prefix; every other method has one with '$'.
  if (*hash != '$') return true;
  // A prefix of none of the methods above: nothing crypt runs, or a method of a later libcrypt
  // whose parameters are not read here.
  return crypt_checksalt(hash) == CRYPT_SALT_INVALID;
}

}  // namespace libpasswd
