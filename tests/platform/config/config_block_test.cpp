/*
 * Checks how the configuration block is found: a 32-bit offset at byte 84 of the launcher says
 * where it starts, and it runs to the end of the file. Image builds a fake launcher with a chosen
 * offset, which the table test reads through an in-memory source. An offset that cannot be right
 * means no block, while a failing read must reach the caller as an exception.
 */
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
  // Stub text lies here first, as in a real executable. The offset then replaces its first four
  // bytes, and the other four stay behind the field.
  std::memcpy(image.data() + 84, "This program cannot be run in DOS mode", 8);
  // Lowest byte first: 512 is written as 00 02 00 00.
  for (int i = 0; i < 4; ++i) image[84 + static_cast<std::size_t>(i)] = static_cast<char>(offsetField >> (8 * i));
  return image + block;
}

struct BlockCase {
  const char* name;
  std::uint32_t offsetField;  // kAtImageEnd: the offset a packer writes
  std::string block;
  bool expectBlock;
};

// A marker that the loop replaces with 512, the stub's size. No case may use this number as a real
// offset.
constexpr std::uint32_t kAtImageEnd = 0xFFFFFFFE;

TEST(ConfigBlockTest, ReadsTheBlockOnlyForAnOffsetInsideTheFile) {
  const std::string block = R"({"UpdateUrl":"http://h/p.zip"})";
  const std::uint32_t fileSize = 512 + static_cast<std::uint32_t>(block.size());
  // An offset equal to the file size leaves no byte to read and is refused like one beyond it. The
  // one with its top bit set would turn negative in a signed 32-bit number.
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
    // For offset 1 only the presence is checked: that block begins inside the stub, so it is not
    // equal to `block`.
    if (read && c.offsetField == kAtImageEnd) {
      EXPECT_EQ(*read, block) << c.name;
    }
  }
}

TEST(ConfigBlockTest, AFileShorterThanTheOffsetFieldHasNoBlock) {
  // The offset field takes bytes 84 to 87, so a file needs at least 88 bytes to have one.
  const std::string image = "MZ";
  MemorySource file({reinterpret_cast<const std::uint8_t*>(image.data()), image.size()});
  EXPECT_FALSE(ReadConfigBlock(file).has_value());
}

TEST(ConfigBlockTest, ReadFailuresPropagate) {
  // Claims 4096 bytes so that the size check passes and the reader goes on to ReadAt, which
  // throws.
  class FailingFile : public ByteSource {
    std::uint64_t Size() override { return 4096; }
    void ReadAt(std::uint64_t, void*, std::size_t) override { throw std::runtime_error("disk gone"); }
  } file;
  EXPECT_THROW(ReadConfigBlock(file), std::runtime_error);
}

}  // namespace
}  // namespace corva
