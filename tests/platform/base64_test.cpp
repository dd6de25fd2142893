/*
 * Checks that encoding and decoding are exact inverses on known pairs, and that malformed text
 * decodes to nothing at all.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace corva {
namespace {

TEST(Base64Test, EncodesAndDecodesTheStandardVectors) {
  // RFC 4648, section 10, and bytes beyond ASCII.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : vectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Base64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
}

TEST(Base64Test, RefusesTextThatIsNotPaddedBase64) {
  // Covers a length that is no multiple of four, too much or misplaced padding, text after the
  // padding, and characters outside the alphabet, a space included.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v", "Zm 9v", "Zg=A"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(DecodeBase64(text), std::nullopt);
  }
}

}  // namespace
}  // namespace corva
