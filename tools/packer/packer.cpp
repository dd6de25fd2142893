#include "packer.h"

#include <cstring>
#include <optional>

#include "platform/config/config_block.h"
#include "platform/http/http_url.h"

namespace corva::packer {
namespace {

// The index of `size` bytes at `at`, once they are known to lie inside the file.
std::size_t Checked(const Bytes& b, std::uint64_t at, std::uint64_t size) {
  if (at + size > b.size()) throw PackError("not a Windows executable (truncated headers)");
  return static_cast<std::size_t>(at);
}

std::uint32_t ReadU32(const Bytes& b, std::uint64_t offset) {
  const std::size_t at = Checked(b, offset, 4);
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t ReadU16(const Bytes& b, std::uint64_t offset) {
  const std::size_t at = Checked(b, offset, 2);
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void WriteU32(Bytes& b, std::uint64_t offset, std::uint32_t value) {
  const std::size_t at = Checked(b, offset, 4);
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::uint64_t PeImageEnd(const Bytes& file) {
  if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') throw PackError("not a Windows executable (no MZ header)");
  const std::uint64_t pe = ReadU32(file, 0x3C);
  if (pe < kConfigOffsetCopyPosition + 4 || pe + 24 > file.size() ||
      std::memcmp(file.data() + Checked(file, pe, 4), "PE\0\0", 4) != 0)
    throw PackError("not a Windows executable (no PE header)");
  const std::uint16_t sections = ReadU16(file, pe + 6);
  const std::uint16_t optionalSize = ReadU16(file, pe + 20);
  const std::uint64_t table = pe + 24 + optionalSize;
  std::uint64_t end = table + 40ULL * sections;
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint64_t header = table + 40ULL * i;
    const std::uint64_t rawSize = ReadU32(file, header + 16);
    const std::uint64_t rawPointer = ReadU32(file, header + 20);
    if (rawSize != 0 && rawPointer + rawSize > end) end = rawPointer + rawSize;
  }
  if (end > file.size()) throw PackError("not a Windows executable (sections run past the end of the file)");
  return end;
}

std::optional<std::uint64_t> ExistingBlockOffset(const Bytes& file) {
  const std::uint64_t imageEnd = PeImageEnd(file);
  const std::uint32_t first = ReadU32(file, kConfigOffsetPosition);
  const std::uint32_t second = ReadU32(file, kConfigOffsetCopyPosition);
  const auto range = LocateConfigBlock(first, file.size());
  // Both copies agree and point behind the image: that is a block we wrote.
  if (!range || first != second || range->offset < imageEnd) return std::nullopt;
  return range->offset;
}

void ValidateSettings(const Settings& settings) {
  if (!settings.is_object()) throw PackError("settings must be a JSON object");
  for (const auto& [key, value] : settings.items()) {
    if (!value.is_string()) throw PackError("setting \"" + key + "\" must be a string");
  }
  // The launcher downloads over http and https only; an empty value stands for none.
  const auto updateUrl = settings.find("UpdateUrl");
  if (updateUrl != settings.end() && !updateUrl->get<std::string>().empty() &&
      !http::ParseUrl(updateUrl->get<std::string>()))
    throw PackError("UpdateUrl must be an http:// or https:// URL");
}

Bytes Pack(const Bytes& launcher, std::string_view blockAnsi) {
  const std::uint64_t keep = ExistingBlockOffset(launcher).value_or(launcher.size());
  if (keep + blockAnsi.size() > 0x7FFFFFFF) throw PackError("the packed launcher would exceed 2 GiB");
  if (blockAnsi.empty()) throw PackError("the configuration block is empty");
  Bytes packed(launcher.begin(), launcher.begin() + static_cast<std::ptrdiff_t>(keep));
  packed.insert(packed.end(), blockAnsi.begin(), blockAnsi.end());
  WriteU32(packed, kConfigOffsetPosition, static_cast<std::uint32_t>(keep));
  WriteU32(packed, kConfigOffsetCopyPosition, static_cast<std::uint32_t>(keep));
  return packed;
}

std::optional<std::string> ReadBlock(const Bytes& file) {
  const auto offset = ExistingBlockOffset(file);
  if (!offset) return std::nullopt;
  return std::string(file.begin() + static_cast<std::ptrdiff_t>(*offset), file.end());
}

}  // namespace corva::packer
