// SHA-256 against the FIPS 180-4 examples, fed whole, in uneven pieces and from a byte
// source.

#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

namespace corva::test {
namespace {

struct TDigestCase {
  const char* name;
  std::string input;
  std::string digest;
};

TEST(Sha256Test, MatchesKnownDigests) {
  const std::vector<TDigestCase> cases = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const TDigestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sha256 whole;
    whole.Update(c.input.data(), c.input.size());
    EXPECT_EQ(whole.HexDigest(), c.digest);
    Sha256 pieces;
    for (std::size_t start = 0, step = 1; start < c.input.size(); start += step, step = step * 3 % 97 + 1)
      pieces.Update(c.input.data() + start, std::min(step, c.input.size() - start));
    EXPECT_EQ(pieces.HexDigest(), c.digest);
    MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size()));
    const TSha256Digest digest = Sha256Of(source);  // the million: several pieces
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()), *HexDecode(c.digest));
  }
}

TEST(Sha256Test, RecognisesHexDigests) {
  EXPECT_TRUE(IsSha256HexDigest(std::string(64, 'a')));
  EXPECT_TRUE(IsSha256HexDigest(std::string(32, 'F') + std::string(32, '0')));
  EXPECT_FALSE(IsSha256HexDigest(std::string(63, 'a')));
  EXPECT_FALSE(IsSha256HexDigest(std::string(65, 'a')));
  EXPECT_FALSE(IsSha256HexDigest(std::string(64, 'g')));
}

// A source whose bytes cannot be read past `readable`.
class FailingSource : public ByteSource {
 public:
  FailingSource(std::uint64_t size, std::uint64_t readable) : size_(size), readable_(readable) {}
  std::uint64_t Size() override { return size_; }
  void ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override {
    if (offset + size > readable_) throw ReadError("unreadable");
    std::memset(buffer, 'a', size);
  }

 private:
  std::uint64_t size_;
  std::uint64_t readable_;
};

TEST(Sha256Test, PassesOnAReadFailure) {
  FailingSource source(1000000, 600000);  // fails after the first pieces were read
  EXPECT_THROW(Sha256Of(source), ReadError);
}

}  // namespace
}  // namespace corva::test
