#pragma once

// Packing a launcher for a site: the configuration block is a compact JSON object of
// strings, in code page 936, appended behind the executable image; its offset goes to
// file offsets 84 and 88, little-endian. A block already present is replaced.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corva::packer {

using Bytes = std::vector<unsigned char>;
// Settings keep the order they were given in.
using Settings = nlohmann::ordered_json;

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// End of the image as linked (the last section's raw data); throws PackError when the
// bytes are not a PE image.
std::uint64_t PeImageEnd(const Bytes& file);

// Where the block of an already packed launcher starts, if it has one.
std::optional<std::uint64_t> ExistingBlockOffset(const Bytes& file);

// Checks that settings is an object whose members are all strings, and that an
// "UpdateUrl" that is not empty is an http:// or https:// URL.
void ValidateSettings(const Settings& settings);

// The packed launcher: the image without any old block, the new block, the offset fields.
// blockAnsi is the block's text already in the target code page.
Bytes Pack(const Bytes& launcher, std::string_view blockAnsi);

// The SHA-256 of a package file as 64 lower-case hex digits, for "PackageSha256".
std::string FileSha256Hex(const std::string& path);

// The block bytes of a packed launcher, or nothing.
std::optional<std::string> ReadBlock(const Bytes& file);

}  // namespace corva::packer
