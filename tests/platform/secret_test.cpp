// TSecret leaves no copy of what it holds behind: not in the string it took its text from
// (a short text lives inside that string's own buffer), not in a secret it was moved from.

#include "platform/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace corva {
namespace {

// Whether every byte of the string's buffer, its whole capacity, is zero.
bool BufferIsZero(const std::string& text) {
  for (std::size_t i = 0; i < text.capacity(); ++i) {
    if (text.data()[i] != '\0') return false;
  }
  return true;
}

struct TSecretCase {
  const char* name;
  std::string text;
};

const TSecretCase kCases[] = {
    {"one character", "p"},
    {"short: in the string's own buffer", "pässwort12345"},
    {"the longest short text", std::string(15, 'x')},
    {"the shortest long text", std::string(16, 'y')},
    {"long", std::string(300, 'z')},
};

TEST(SecretTest, WipesTheStringItTakes) {
  for (const TSecretCase& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string source = c.text;
    const char* heldAt = source.data();
    const auto* object = reinterpret_cast<const char*>(&source);
    const bool shortText = heldAt >= object && heldAt < object + sizeof source;  // inside the string itself
    const TSecret secret(std::move(source));
    EXPECT_EQ(secret.Text(), c.text);
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(BufferIsZero(source));
    // A short text was copied out of a buffer now zero; a long one's buffer was taken over.
    if (shortText) {
      EXPECT_EQ(source.data(), heldAt);
    } else {
      EXPECT_EQ(secret.Text().data(), heldAt);
    }
  }
}

TEST(SecretTest, WipesTheSecretItIsMovedFrom) {
  for (const TSecretCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSecret first(std::string(c.text));
    TSecret second(std::move(first));
    EXPECT_EQ(second.Text(), c.text);
    EXPECT_TRUE(first.Empty());
    EXPECT_TRUE(BufferIsZero(first.Text()));
    TSecret third;
    third = std::move(second);
    EXPECT_EQ(third.Text(), c.text);
    EXPECT_TRUE(BufferIsZero(second.Text()));
  }
}

}  // namespace
}  // namespace corva
