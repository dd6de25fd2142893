#pragma once

// The configuration block appended to the launcher's file: where it lies, how it reads
// as JSON, and how a member is answered as text. Plain functions over bytes; the file
// and code-page handling live with the program entry.
//
// File layout: a 32-bit little-endian offset at file offset 84 (repeated at 88) points
// at the block, which runs from there to the last byte of the file.
//
// Reading rules: the text ends at its first NUL; reading stops after the first complete
// value; a later duplicate member wins; anything malformed gives no configuration.
// Beyond strict JSON only /* */ and // comments are accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/byte_source.h"

namespace corva {

inline constexpr std::uint64_t kConfigOffsetPosition = 84;
inline constexpr std::uint64_t kConfigOffsetCopyPosition = 88;
// Deeper nesting is refused so that no value can exhaust the stack when it is printed.
inline constexpr std::size_t kMaxConfigNesting = 256;

struct ConfigBlockRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// The block's range for the raw field at offset 84, read as a signed value: present only
// when 0 < offset < file size.
std::optional<ConfigBlockRange> LocateConfigBlock(std::uint32_t rawOffsetField, std::uint64_t fileSize);

// The block's bytes, or nothing when the file has no block. Read failures propagate.
std::optional<std::string> ReadConfigBlock(ByteSource& file);

// Parses the block's text (UTF-8) by the reading rules; nothing when it is malformed.
std::optional<nlohmann::json> ParseConfigText(std::string_view utf8);

// A top-level member's text (UTF-8): a string's decoded text, any other value's compact
// JSON ("true", "9068", "null", ...). Names match exactly, letter case included; a top
// level that is not an object has no members.
std::optional<std::string> LookupConfigText(const nlohmann::json& root, std::string_view key);

}  // namespace corva
