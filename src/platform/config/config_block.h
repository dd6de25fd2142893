#pragma once

// The configuration block appended to the launcher's file: where it lies and its bytes.
// Plain functions over bytes; how the text reads is config_json.h, the file and
// code-page handling live with the program entry.
//
// File layout: a 32-bit little-endian offset at file offset 84 (repeated at 88) points
// at the block, which runs from there to the last byte of the file.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/byte_source.h"

namespace corva {

inline constexpr std::uint64_t kConfigOffsetPosition = 84;
inline constexpr std::uint64_t kConfigOffsetCopyPosition = 88;

struct ConfigBlockRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// The block's range for the raw field at offset 84, read as a signed value: present only
// when 0 < offset < file size.
std::optional<ConfigBlockRange> LocateConfigBlock(std::uint32_t rawOffsetField, std::uint64_t fileSize);

// The block's bytes, or nothing when the file has no block. Read failures propagate.
std::optional<std::string> ReadConfigBlock(ByteSource& file);

}  // namespace corva
