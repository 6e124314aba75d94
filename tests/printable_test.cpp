// SPDX-License-Identifier: LGPL-2.1-or-later
// What a text from outside becomes in a log line: every control character, C0 and C1, and the
// backslash itself as "\xNN", a C1 control in UTF-8 escaped whole; every other character, and
// every byte outside a UTF-8 character that is no control, as it is. Without memory for a long
// escaped form, what fits the inline buffer.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "log/printable.hpp"

namespace {

// The library's objects are linked into this test with their calls of malloc going to
// __wrap_malloc (tests/frame.cmake), which fails the next call when told to.
std::atomic<bool> g_fail_next_malloc{false};

}  // namespace

extern "C" void* __real_malloc(size_t size);
extern "C" void* __wrap_malloc(size_t size) {
  if (g_fail_next_malloc.exchange(false)) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

struct PrintableCase {
  const char* name;
  std::string text;
  std::string shown;
  bool no_memory = false;  // the escaped form's allocation fails
  friend void PrintTo(const PrintableCase& c, std::ostream* os) { *os << c.name; }
};

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, IsWrittenSo) {
  g_fail_next_malloc = GetParam().no_memory;
  errno = EPERM;
  const libpasswd::Printable printable(GetParam().text.c_str());
  const int error = errno;
  const bool failed = GetParam().no_memory && !g_fail_next_malloc.exchange(false);
  EXPECT_EQ(std::string(printable.c_str()), GetParam().shown);
  // The caller's errno, for the "%m" of its line, also when the allocation failed.
  EXPECT_EQ(error, EPERM);
  EXPECT_EQ(failed, GetParam().no_memory) << "the escaped form was not allocated";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrintableTest,
    ::testing::Values(
        PrintableCase{"Plain", "operator-1.x_y", "operator-1.x_y"},
        PrintableCase{"LineFeedAndDelete", "a\nb\x7f", "a\\x0ab\\x7f"},
        // The edges of the controls: 0x1f and 0x7f are, the space and '~' around them are not.
        PrintableCase{"EdgesOfTheAsciiControls", "\x1f \x7e\x7f", "\\x1f \x7e\\x7f"},
        // CSI of an 8-bit terminal: "\x9b" "31m" would colour the rest of the line.
        PrintableCase{"C1ByteAlone", "x\x9b" "31m", "x\\x9b31m"},
        PrintableCase{"EveryC1Byte", "\x80\x9f", "\\x80\\x9f"},
        // U+009B in UTF-8, the C1 CSI of a UTF-8 terminal.
        PrintableCase{"Utf8C1Control", "x\xc2\x9b" "31m", "x\\xc2\\x9b31m"},
        PrintableCase{"Utf8C1First", "\xc2\x80", "\\xc2\\x80"},
        // U+009F is the last C1 control, U+00A0 (below) the first character after them.
        PrintableCase{"Utf8C1Last", "\xc2\x9f", "\\xc2\\x9f"},
        // A backslash is escaped, so that these four characters cannot read as a line feed.
        PrintableCase{"BackslashLookingLikeAnEscape", "x\\x0aroot", "x\\x5cx0aroot"},
        PrintableCase{"Backslash", "a\\b", "a\\x5cb"},
        // Other UTF-8 characters stay, also those whose later bytes are 0x80 to 0x9f: a reader
        // that takes the line as UTF-8 sees no C1 control in them.
        PrintableCase{"Utf8Kept", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        PrintableCase{"Utf8NoBreakSpaceKept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        PrintableCase{"Utf8ContinuationBytesKept", "\xc4\x80 \xd0\x9b \xe2\x80\x94",
                      "\xc4\x80 \xd0\x9b \xe2\x80\x94"},
        PrintableCase{"Utf8FourBytesKept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        // An overlong form is no character: its bytes 0x80 to 0x9f are C1 controls.
        PrintableCase{"OverlongFormByByte", "\xe0\x9b\x80", "\xe0\\x9b\\x80"},
        PrintableCase{"OverlongTwoByteFormByByte", "\xc1\x9b", "\xc1\\x9b"},
        PrintableCase{"SurrogateByByte", "\xed\xa0\x9b", "\xed\xa0\\x9b"},
        // A lead byte without its sequence stays as it is; a C1 byte after it is escaped alone.
        PrintableCase{"CutSequence", "a\xc3", "a\xc3"},
        PrintableCase{"LeadByteThenAscii", "\xc2x", "\xc2x"},
        PrintableCase{"LeadByteThenC1Byte", "\xe2\x9b" "x", "\xe2\\x9bx"},
        PrintableCase{"Latin1TextKept", "caf\xe9", "caf\xe9"},
        PrintableCase{"LongTextEscapedWhole", std::string(300, 'a') + "\x9b",
                      std::string(300, 'a') + "\\x9b"},
        // Without memory, the inline buffer of 256 bytes holds 255 and the terminator: an
        // escape that ends on the 255th byte is the last one kept, one more byte does not fit.
        PrintableCase{"EscapeEndsTheInlineBufferWithoutMemory", std::string(251, 'a') + "\nzzzz",
                      std::string(251, 'a') + "\\x0a", true},
        PrintableCase{"EscapeOneBytePastTheInlineBufferWithoutMemory",
                      std::string(252, 'a') + "\n", std::string(252, 'a'), true},
        PrintableCase{"C1CharacterPastTheInlineBufferWithoutMemory",
                      std::string(248, 'a') + "\xc2\x9b", std::string(248, 'a'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrintableNull, StaysNull) {
  const libpasswd::Printable printable(nullptr);
  EXPECT_EQ(printable.c_str(), nullptr);
}

}  // namespace
