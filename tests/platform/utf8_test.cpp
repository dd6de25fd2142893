// The one UTF-8 rule of the settings block and the packer: well-formed sequences only.

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corva::test {
namespace {

// A row names the length of the sequence at the start of `text` (0: none starts there).
struct TSequenceCase {
  const char* name;
  std::string text;
  std::size_t length;
};

TEST(Utf8Test, MeasuresWellFormedSequences) {
  // The refused rows are wrong by value as well as by shape: E0 80 AF would decode to U+002F,
  // which fits one byte, ED A0 80 to the surrogate U+D800, and F4 90 80 80 to 0x110000. The ASCII
  // row is built from single characters because in "\xE4a" the a would be read as part of the hex
  // escape.
  const std::vector<TSequenceCase> cases = {
      {"ASCII", "a", 1},
      {"NUL", std::string(1, '\0'), 1},
      {"two bytes", "\xC3\xA4", 2},
      {"three bytes", "\xE4\xB8\xAD", 3},
      {"four bytes", "\xF0\x9F\x98\x80", 4},
      {"highest code point", "\xF4\x8F\xBF\xBF", 4},
      {"lone continuation byte", "\x80", 0},
      {"overlong two bytes", "\xC0\xAF", 0},
      {"overlong three bytes", "\xE0\x80\xAF", 0},
      {"overlong four bytes", "\xF0\x80\x80\xAF", 0},
      {"surrogate", "\xED\xA0\x80", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
      {"lead byte F5", "\xF5\x80\x80\x80", 0},
      {"cut short", "\xE4\xB8", 0},
      {"continuation replaced by ASCII", std::string{'\xE4', 'a', '\xAD'}, 0},
  };
  for (const TSequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.length);
    // Each row holds one sequence and nothing after it, so the text is valid exactly when the
    // measured length covers it: E4 B8 measures 0 against a size of 2.
    EXPECT_EQ(IsValidUtf8(c.text), c.length == c.text.size());
  }
}

TEST(Utf8Test, ChecksWholeTexts) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("Trevalion\xE4\xBC\x81\xE4\xB8\x9A"));
  EXPECT_FALSE(IsValidUtf8("Trevalion\xC6\xF3\xD2\xB5"));  // GBK bytes, not UTF-8
  EXPECT_FALSE(IsValidUtf8("ok\xE4\xB8"));                 // ends inside a sequence
}

TEST(Utf8Test, CountsCharacters) {
  EXPECT_EQ(Utf8Length(""), 0u);
  EXPECT_EQ(Utf8Length("abc"), 3u);
  EXPECT_EQ(Utf8Length("\xE4\xBC\x81\xE4\xB8\x9A"), 2u);
  // Five bytes, two characters: one of a single byte and one of four.
  EXPECT_EQ(Utf8Length("a\xF0\x9F\x98\x80"), 2u);
}

TEST(Utf8Test, ReadsLittleEndianUtf16) {
  // Inputs with a NUL inside need the explicit size, or the string would end at the first zero
  // byte. The surrogate pair is the units D83D and DE00: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
  const struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> utf8;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", std::string("a\0b\0", 4), "ab"},
      {"a NUL stays", std::string("a\0\0\0", 4), std::string("a\0", 2)},
      {"two bytes in UTF-8", std::string("\xE4\0", 2), "\xC3\xA4"},
      {"three bytes in UTF-8", "\x01\x4F", "\xE4\xBC\x81"},
      {"a surrogate pair", std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {"the highest code point", "\xFF\xDB\xFF\xDF", "\xF4\x8F\xBF\xBF"},
      {"an odd byte count", std::string("a\0b", 3), std::nullopt},
      {"a high surrogate at the end", "\x3D\xD8", std::nullopt},
      {"a high surrogate before a letter", std::string("\x3D\xD8\x61\x00", 4), std::nullopt},
      {"a low surrogate alone", std::string("\x00\xDE", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals keeps a refused input (nullopt) apart from an empty text, which converts
    // to "".
    EXPECT_EQ(Utf16LeToUtf8(c.bytes), c.utf8);
  }
}

}  // namespace
}  // namespace corva::test
