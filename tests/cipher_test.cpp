// SPDX-License-Identifier: LGPL-2.1-or-later
// The DES CFB-64 buffer cipher under keys set at run time, compared with OpenSSL's command-line
// tool for the same key, IV and input.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "libpasswd.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Block = std::array<unsigned char, 8>;

// Drives the two cipher functions through run, which hands them a marked buffer and returns the
// result code, the output and the bytes behind it. The key and IV are the library's global arrays
// pk and pi, so the fixture overwrites them before a test and restores them afterwards; the
// build-setting test at the end depends on that. Properties such as length, restart and key parity
// are checked on the library alone, and a separate test compares whole outputs with an outside
// implementation. Refusals must return -1 and leave the marker bytes as they were.
constexpr Block kKey = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
constexpr Block kIv = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};

std::string hex(const Block& b) {
  std::string out;
  char two[3];
  for (unsigned char c : b) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// Deterministic bytes that wrap modulo 256: seed 7 gives 7, 38, 69, and index 9 gives 286 - 256 =
// 30. A fixed pattern makes a failure repeatable.
Bytes sample(size_t length, unsigned seed = 7) {
  Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(seed + i * 31);
  return out;
}

// Sets pk and pi for the test and gives the build's values back afterwards.
struct CipherTest : ::testing::Test {
  Block saved_key{};
  Block saved_iv{};
  void SetUp() override {
    std::memcpy(saved_key.data(), pk, 8);
    std::memcpy(saved_iv.data(), pi, 8);
    set(kKey, kIv);
  }
  void TearDown() override { set(saved_key, saved_iv); }
  static void set(const Block& key, const Block& iv) {
    std::memcpy(pk, key.data(), 8);
    std::memcpy(pi, iv.data(), 8);
  }
};

// Runs one operation into a buffer 8 bytes longer than the input, filled with 0xAA: the
// result, and the 8 bytes behind it to show nothing was added.
struct Outcome {
  int rc;
  Bytes out;
  Bytes behind;
};
// Takes either direction, as both functions share one signature. For empty input the output is
// empty and the 8 bytes behind it are the whole buffer.
Outcome run(int (*op)(const unsigned char*, unsigned char*, long), const Bytes& in) {
  Bytes buffer(in.size() + 8, 0xAA);
  const int rc = op(in.data(), buffer.data(), static_cast<long>(in.size()));
  return {rc, Bytes(buffer.begin(), buffer.begin() + in.size()), Bytes(buffer.end() - 8, buffer.end())};
}

class RoundTripTest : public CipherTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RoundTripTest, DecryptingTheEncryptionGivesTheInputOfTheSameLength) {
  const Bytes plain = sample(GetParam());
  const Outcome encrypted = run(passwd_des_encrypt, plain);
  ASSERT_EQ(encrypted.rc, 0);
  EXPECT_EQ(encrypted.behind, Bytes(8, 0xAA));
  // Empty input has nothing that could differ from its encryption.
  if (!plain.empty()) {
    EXPECT_NE(encrypted.out, plain);
  }
  const Outcome decrypted = run(passwd_des_decrypt, encrypted.out);
  ASSERT_EQ(decrypted.rc, 0);
  EXPECT_EQ(decrypted.out, plain);
  EXPECT_EQ(decrypted.behind, Bytes(8, 0xAA));
}

// The lengths surround the 8-byte DES block: 7 and 9 end in a partial block, 8 fills one exactly,
// and 100 is twelve blocks and 4 bytes. CFB needs no padding, so the length must be kept in all
// these cases.
INSTANTIATE_TEST_SUITE_P(Lengths, RoundTripTest, ::testing::Values(0, 1, 7, 8, 9, 100),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

TEST_F(CipherTest, EveryCallStartsTheKeyStreamAfresh) {
  const Bytes plain = sample(20);
  // The second call would differ if feedback from the first were carried over instead of starting
  // again from pi.
  EXPECT_EQ(run(passwd_des_encrypt, plain).out, run(passwd_des_encrypt, plain).out);
}

TEST_F(CipherTest, SharedFirstBytesGiveOutputsSharingJustThoseBytes) {
  Bytes a = sample(30);
  Bytes b = a;
  // Byte 11 lies in the second block. Both inputs have the same first 8 bytes, hence the same
  // first ciphertext block and the same key stream for bytes 8 to 15, so the flipped bit shows up
  // at byte 11 and not before.
  b[11] ^= 0x01;
  const Bytes ea = run(passwd_des_encrypt, a).out;
  const Bytes eb = run(passwd_des_encrypt, b).out;
  EXPECT_EQ(Bytes(ea.begin(), ea.begin() + 11), Bytes(eb.begin(), eb.begin() + 11));
  EXPECT_NE(ea[11], eb[11]);
}

TEST_F(CipherTest, KeyParityNeedNotBeSet) {
  const Bytes plain = sample(17);
  const Bytes with_parity = run(passwd_des_encrypt, plain).out;
  Block flipped = kKey;
  // DES ignores the lowest bit of each key byte, so 0x13 and 0x12 select the same key.
  for (unsigned char& c : flipped) c ^= 0x01;
  set(flipped, kIv);
  EXPECT_EQ(run(passwd_des_encrypt, plain).out, with_parity);
}

// `openssl enc -des-cfb` over `in`; OpenSSL 3 keeps DES in its legacy provider.
Bytes openssl_cfb(const Bytes& in, const Block& key, const Block& iv, bool decrypt) {
  char path[] = "/tmp/cipher_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, in.data(), in.size()) == static_cast<ssize_t>(in.size());
  close(fd);
  Bytes out;
  // The provider options are tried first; an openssl that does not know them exits with an error,
  // and the second round runs without them.
  for (const char* providers : {" -provider legacy -provider default", ""}) {
    if (!written) break;
    const std::string command = std::string("openssl enc -des-cfb") + (decrypt ? " -d" : "") +
                                " -K " + hex(key) + " -iv " + hex(iv) + providers + " -in " +
                                path + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) break;
    out.clear();
    unsigned char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.insert(out.end(), buffer, buffer + n);
    if (pclose(pipe) == 0) break;
    // Two bytes match none of the lengths compared (1, 8, 13 and 100), so a failed tool makes the
    // comparison fail instead of passing unnoticed.
    out = {0xde, 0xad};  // not an answer
  }
  unlink(path);
  return out;
}

TEST_F(CipherTest, AgreesWithOpensslsCommandLineTool) {
  for (size_t length : {1u, 8u, 13u, 100u}) {
    const Bytes plain = sample(length, 3);
    const Bytes encrypted = run(passwd_des_encrypt, plain).out;
    EXPECT_EQ(encrypted, openssl_cfb(plain, kKey, kIv, false)) << "length " << length;
    // CFB can decrypt arbitrary bytes, so the decrypting direction is compared on the plain sample
    // and does not depend on the encryption being right.
    EXPECT_EQ(run(passwd_des_decrypt, plain).out, openssl_cfb(plain, kKey, kIv, true))
        << "length " << length;
  }
}

struct WeakKey {
  const char* name;
  Block key;
};

class WeakKeyTest : public CipherTest, public ::testing::WithParamInterface<WeakKey> {};

TEST_P(WeakKeyTest, BothOperationsRefuseAndLeaveOutAlone) {
  set(GetParam().key, kIv);
  const Bytes plain = sample(9);
  for (auto op : {passwd_des_encrypt, passwd_des_decrypt}) {
    const Outcome r = run(op, plain);
    EXPECT_EQ(r.rc, -1);
    // Untouched marker bytes show that the key is refused before anything is written.
    EXPECT_EQ(r.out, Bytes(9, 0xAA));
  }
}

// All-zero is what a build without a configured key has; with its parity fixed it is the weak
// key 0101010101010101.
INSTANTIATE_TEST_SUITE_P(
    Keys, WeakKeyTest,
    ::testing::Values(WeakKey{"AllZero", {0, 0, 0, 0, 0, 0, 0, 0}},
                      WeakKey{"AllOnes", {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
                      WeakKey{"Weak1F0E", {0x1f, 0x1f, 0x1f, 0x1f, 0x0e, 0x0e, 0x0e, 0x0e}},
                      WeakKey{"SemiWeak01FE", {0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe, 0x01, 0xfe}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CipherTest, NegativeLengthIsRefusedWithoutWriting) {
  unsigned char in[8] = {};
  unsigned char out[8];
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(passwd_des_encrypt(in, out, -1), -1);
  EXPECT_EQ(passwd_des_decrypt(in, out, -8), -1);
  EXPECT_EQ(out[0], 0xAA);
}

// The 16 hex digits of a build setting as bytes; all zero for an empty setting.
Block setting_bytes(const char* text) {
  Block out{};
  if (*text == '\0') return out;
  // Takes two digits at a time, so "1334..." gives 0x13, 0x34. A non-empty text must hold all 16
  // digits, as the offsets run up to 14.
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
  return out;
}

// The value of `name` in the key file the build was configured with ("NAME=hex" lines).
std::string key_file_value(const char* name) {
  std::ifstream in(PASSWD_TEST_DES_KEY_FILE);
  for (std::string line; std::getline(in, line);) {
    line.erase(
        std::remove_if(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t'; }),
        line.end());
    // Blanks are gone by now, so "NAME = hex" matches as well. Including the equals sign keeps a
    // longer name with the same beginning from matching.
    if (line.rfind(std::string(name) + "=", 0) == 0) return line.substr(std::strlen(name) + 1);
  }
  // ADD_FAILURE records the failure without leaving the function, so an empty value still goes
  // back to the caller.
  ADD_FAILURE() << "no " << name << " in " << PASSWD_TEST_DES_KEY_FILE;
  return "";
}

TEST(CipherBuildTest, PkAndPiHoldTheBuildSettingsAndAnUnconfiguredBuildFailsClosed) {
  // A configured key file takes precedence over the two values given directly.
  const bool from_file = *PASSWD_TEST_DES_KEY_FILE != '\0';
  const std::string key = from_file ? key_file_value("PASSWD_DES_KEY") : PASSWD_TEST_DES_KEY;
  const std::string iv = from_file ? key_file_value("PASSWD_DES_IV") : PASSWD_TEST_DES_IV;
  EXPECT_EQ(hex(setting_bytes(key.c_str())),
            hex(Block{pk[0], pk[1], pk[2], pk[3], pk[4], pk[5], pk[6], pk[7]}));
  EXPECT_EQ(hex(setting_bytes(iv.c_str())),
            hex(Block{pi[0], pi[1], pi[2], pi[3], pi[4], pi[5], pi[6], pi[7]}));
  if (key.empty()) {
    unsigned char in[4] = {1, 2, 3, 4};
    unsigned char out[4] = {};
    EXPECT_EQ(passwd_des_encrypt(in, out, 4), -1);
    EXPECT_EQ(passwd_des_decrypt(in, out, 4), -1);
  }
}

}  // namespace
