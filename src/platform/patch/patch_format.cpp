#include "platform/patch/patch_format.h"

#include <cstring>

#include "platform/zip/zip_format.h"

namespace corva::patch {
namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;

}  // namespace

std::optional<TPatchHeader> ParsePatchHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kPatchHeaderSize || std::memcmp(bytes.data(), kPatchMagic, kPatchMagicSize) != 0 ||
      zip::ReadLe32(bytes, 8) != kPatchVersion || zip::ReadLe32(bytes, 12) != 0)
    return std::nullopt;
  return TPatchHeader{zip::ReadLe64(bytes, 16), zip::ReadLe64(bytes, 24), zip::ReadLe64(bytes, 32)};
}

std::optional<std::int64_t> ReadControlValue(std::span<const std::uint8_t, kControlValueSize> bytes) {
  const std::uint64_t raw = zip::ReadLe64(bytes, 0);
  const std::uint64_t magnitude = raw & ~kSignBit;
  if ((raw & kSignBit) == 0) return static_cast<std::int64_t>(magnitude);
  if (magnitude == 0) return std::nullopt;
  return -static_cast<std::int64_t>(magnitude);
}

}  // namespace corva::patch
