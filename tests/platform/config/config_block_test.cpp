#include "platform/config/config_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace corva {
namespace {

// A launcher image in memory: a fake stub of `imageSize` bytes, then the block, with the
// offset field at 84 set to `offsetField`.
std::string Image(std::uint32_t offsetField, const std::string& block, std::size_t imageSize = 512) {
  std::string image(imageSize, 'x');
  std::memcpy(image.data(), "MZ", 2);
  std::memcpy(image.data() + 84, "This program cannot be run in DOS mode", 8);
  for (int i = 0; i < 4; ++i) image[84 + static_cast<std::size_t>(i)] = static_cast<char>(offsetField >> (8 * i));
  return image + block;
}

struct BlockCase {
  const char* name;
  std::uint32_t offsetField;  // kAtImageEnd: the offset a packer writes
  std::string block;
  bool expectBlock;
};

constexpr std::uint32_t kAtImageEnd = 0xFFFFFFFE;

TEST(ConfigBlockTest, ReadsTheBlockOnlyForAnOffsetInsideTheFile) {
  const std::string block = R"({"UpdateUrl":"http://h/p.zip"})";
  const std::uint32_t fileSize = 512 + static_cast<std::uint32_t>(block.size());
  const std::vector<BlockCase> cases = {
      {"offset at the end of the image", kAtImageEnd, block, true},
      {"offset 0", 0, block, false},
      {"offset equal to the file size", fileSize, block, false},
      {"offset beyond the end", fileSize + 100, block, false},
      {"offset with its top bit set", 0x80000200, block, false},
      {"stub text of an unpacked file", 0x676F7270 /* "prog" */, block, false},
      {"offset 1: the whole file but its first byte", 1, block, true},
  };
  for (const auto& c : cases) {
    const std::uint32_t field = c.offsetField == kAtImageEnd ? 512 : c.offsetField;
    const std::string image = Image(field, c.block);
    MemorySource file({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
    const auto read = ReadConfigBlock(file);
    EXPECT_EQ(read.has_value(), c.expectBlock) << c.name;
    if (read && c.offsetField == kAtImageEnd) {
      EXPECT_EQ(*read, block) << c.name;
    }
  }
}

TEST(ConfigBlockTest, AFileShorterThanTheOffsetFieldHasNoBlock) {
  const std::string image = "MZ";
  MemorySource file({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
  EXPECT_FALSE(ReadConfigBlock(file).has_value());
}

TEST(ConfigBlockTest, ReadFailuresPropagate) {
  class FailingFile : public ByteSource {
    std::uint64_t Size() override { return 4096; }
    void ReadAt(std::uint64_t, void*, std::size_t) override { throw std::runtime_error("disk gone"); }
  } file;
  EXPECT_THROW(ReadConfigBlock(file), std::runtime_error);
}

struct LookupCase {
  const char* name;
  std::string text;
  std::string key;
  std::optional<std::string> expected;  // nullopt: no answer (absent or no configuration)
};

TEST(ConfigBlockTest, ParsesAndAnswersByTheReadingRules) {
  const std::vector<LookupCase> cases = {
      {"plain member", R"({"UpdateUrl":"http://h/p.zip"})", "UpdateUrl", "http://h/p.zip"},
      {"shipped block",
       R"({"ErrorUrl":"","UpdateUrl":"http://h/T_1.0.0.1.zip","ServerUrl":"trevalion://http://s/9068","UrlProtocol":"trevalion"})",
       "ServerUrl", "trevalion://http://s/9068"},
      {"empty string stays empty", R"({"ErrorUrl":""})", "ErrorUrl", ""},
      {"bytes after the object are ignored", "{\"UpdateUrl\":\"u\"}garbage\xff\x01", "UpdateUrl", "u"},
      {"a second value after the first is ignored", R"({"UpdateUrl":"u"} {"UpdateUrl":"v"})", "UpdateUrl", "u"},
      {"letter case matters", R"({"updateurl":"u"})", "UpdateUrl", std::nullopt},
      {"the later duplicate wins", R"({"UpdateUrl":"first","UpdateUrl":"second"})", "UpdateUrl", "second"},
      {"null literal reads as text", R"({"ErrorUrl":null})", "ErrorUrl", "null"},
      {"number reads as its text", R"({"ServerUrl":9068})", "ServerUrl", "9068"},
      {"boolean", R"({"ServerUrl":true})", "ServerUrl", "true"},
      {"array as compact JSON", R"({"ServerUrl":[1, "a" ,{"b" : 2}]})", "ServerUrl", R"([1,"a",{"b":2}])"},
      {"escapes are decoded", R"({"ServerUrl":"a\"b\\c\u4e2d"})", "ServerUrl", "a\"b\\c\xe4\xb8\xad"},
      {"whitespace between tokens", " \r\n{ \"UpdateUrl\" :\t\"u\" } ", "UpdateUrl", "u"},
      {"comments are accepted", "/* site */ {\"UpdateUrl\": \"u\" // package\n}", "UpdateUrl", "u"},
      {"top-level array has no members", R"(["UpdateUrl"])", "UpdateUrl", std::nullopt},
      {"top-level string has no members", R"("UpdateUrl")", "UpdateUrl", std::nullopt},
      {"top-level number has no members", "9068", "UpdateUrl", std::nullopt},
      {"truncated object", R"({"UpdateUrl":"u")", "UpdateUrl", std::nullopt},
      {"missing colon", R"({"UpdateUrl" "u"})", "UpdateUrl", std::nullopt},
      {"missing comma", R"({"UpdateUrl":"u" "ServerUrl":"s"})", "UpdateUrl", std::nullopt},
      {"a NUL ends the text", std::string("{\"UpdateUrl\":\"u\"}\0{", 19), "UpdateUrl", "u"},
      {"a NUL inside the object truncates it", std::string("{\"UpdateUrl\":\"u\0\"}", 18), "UpdateUrl", std::nullopt},
      {"empty text", "", "UpdateUrl", std::nullopt},
      {"nested member is not a top-level key", R"({"a":{"UpdateUrl":"u"}})", "UpdateUrl", std::nullopt},
      {"a key with a dot is a plain name", R"({"a.b":"x"})", "a.b", "x"},
  };
  for (const auto& c : cases) {
    const auto root = ParseConfigText(c.text);
    const auto answer = root ? LookupConfigText(*root, c.key) : std::nullopt;
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST(ConfigBlockTest, DeepNestingGivesNoConfigurationInsteadOfExhaustingTheStack) {
  const std::string deep = "{\"UpdateUrl\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(ParseConfigText(deep).has_value());
  const std::string shallow = "{\"ServerUrl\":" + std::string(100, '[') + std::string(100, ']') + "}";
  ASSERT_TRUE(ParseConfigText(shallow).has_value());
}

}  // namespace
}  // namespace corva
