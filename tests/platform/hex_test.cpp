// Hex digits as digests, keys and signatures travel: lower-case encoding, decoding of
// either case, and the "exactly N digits" checks.

#include "platform/hex.h"

#include <gtest/gtest.h>

#include <vector>

namespace corva::test {
namespace {

TEST(HexTest, EncodesBytesInLowerCase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(HexEncode(bytes), "00017f80abff");
  EXPECT_EQ(HexEncode({}), "");
}

// A row expects the decoded bytes, or (nullopt) a refusal.
struct TDecodeCase {
  const char* name;
  std::string hex;
  std::optional<std::string> bytes;
};

TEST(HexTest, DecodesPairsOfDigits) {
  const std::vector<TDecodeCase> cases = {
      {"empty", "", std::string()},
      {"lower case", "00017f80abff", std::string("\x00\x01\x7f\x80\xab\xff", 6)},
      {"upper case", "ABFF", std::string("\xab\xff")},
      {"mixed case", "aBfF", std::string("\xab\xff")},
      {"odd number of digits", "abc", std::nullopt},
      {"a letter past f", "ag", std::nullopt},
      {"a space", "a ", std::nullopt},
      {"a sign", "-1", std::nullopt},
  };
  for (const TDecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexDecode(c.hex), c.bytes);
  }
}

struct TDigitsCase {
  const char* name;
  std::string text;
  std::size_t count;
  bool hex;       // IsHexDigits
  bool lowerHex;  // IsLowerHexDigits
};

TEST(HexTest, ChecksACountOfDigits) {
  const std::vector<TDigitsCase> cases = {
      {"lower case", "0123456789abcdef", 16, true, true},
      {"upper case", "0123456789ABCDEF", 16, true, false},
      {"one too few", "abc", 4, false, false},
      {"one too many", "abcde", 4, false, false},
      {"none asked, none given", "", 0, true, true},
      {"a letter past f", "abcg", 4, false, false},
      {"a NUL", std::string("ab\0d", 4), 4, false, false},
  };
  for (const TDigitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsHexDigits(c.text, c.count), c.hex);
    EXPECT_EQ(IsLowerHexDigits(c.text, c.count), c.lowerHex);
  }
}

TEST(HexTest, ReadsEachDigitsValue) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('g'), -1);
  EXPECT_EQ(HexDigitValue('/'), -1);
}

}  // namespace
}  // namespace corva::test
