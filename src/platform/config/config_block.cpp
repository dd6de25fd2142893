#include "platform/config/config_block.h"

namespace corva {

std::optional<ConfigBlockRange> LocateConfigBlock(std::uint32_t rawOffsetField, std::uint64_t fileSize) {
  const auto offset = static_cast<std::int32_t>(rawOffsetField);
  if (offset <= 0 || static_cast<std::uint64_t>(offset) >= fileSize) return std::nullopt;
  return ConfigBlockRange{static_cast<std::uint64_t>(offset), fileSize - static_cast<std::uint64_t>(offset)};
}

std::optional<std::string> ReadConfigBlock(ByteSource& file) {
  const std::uint64_t size = file.Size();
  if (size < kConfigOffsetPosition + 4) return std::nullopt;
  unsigned char field[4];
  file.ReadAt(kConfigOffsetPosition, field, sizeof field);
  const std::uint32_t raw = static_cast<std::uint32_t>(field[0]) | (static_cast<std::uint32_t>(field[1]) << 8) |
                            (static_cast<std::uint32_t>(field[2]) << 16) | (static_cast<std::uint32_t>(field[3]) << 24);
  const auto range = LocateConfigBlock(raw, size);
  if (!range) return std::nullopt;
  std::string block(static_cast<std::size_t>(range->length), '\0');
  file.ReadAt(range->offset, block.data(), block.size());
  return block;
}

}  // namespace corva
