#pragma once

// Builds ZIP archives in memory for tests, each able to carry the one fault a test is
// about: a wrong CRC or size, a damaged local header, ZIP64 records for small data, a
// prefix in front of the archive, lying directory fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corva::test {

struct ZipBuilderEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflated; any other id stores the data as it is
  std::uint16_t flags = 0;   // extra general-purpose flags (UTF-8, encrypted)
  bool dataDescriptor = false;
  bool zip64 = false;                // sizes and offset in ZIP64 extra fields
  std::uint16_t versionMadeBy = 20;  // DOS host
  std::uint32_t externalAttributes = 0;
  std::uint16_t dosTime = 0x6000;                     // 12:00:00
  std::uint16_t dosDate = 0x5A21;                     // 2025-01-01
  std::optional<std::uint32_t> unixModificationTime;  // adds an extended timestamp
  std::optional<std::uint32_t> crc;                   // instead of the data's CRC-32
  std::optional<std::uint64_t> uncompressedSize;      // instead of the data's size
  bool damageLocalHeader = false;                     // breaks the local signature
  std::optional<std::string> encoded;                 // stored instead of the encoded data
  std::optional<std::size_t> sharesDataOf;            // no data of its own: an earlier entry's

  ZipBuilderEntry& Method(std::uint16_t value) {
    method = value;
    return *this;
  }
  ZipBuilderEntry& Flags(std::uint16_t value) {
    flags = value;
    return *this;
  }
  ZipBuilderEntry& DataDescriptor() {
    dataDescriptor = true;
    return *this;
  }
  ZipBuilderEntry& Zip64() {
    zip64 = true;
    return *this;
  }
  ZipBuilderEntry& MadeBy(std::uint16_t version, std::uint32_t attributes) {
    versionMadeBy = version;
    externalAttributes = attributes;
    return *this;
  }
  ZipBuilderEntry& UnixTime(std::uint32_t value) {
    unixModificationTime = value;
    return *this;
  }
  ZipBuilderEntry& Crc(std::uint32_t value) {
    crc = value;
    return *this;
  }
  ZipBuilderEntry& DeclaredSize(std::uint64_t value) {
    uncompressedSize = value;
    return *this;
  }
  ZipBuilderEntry& DamageLocalHeader() {
    damageLocalHeader = true;
    return *this;
  }
  ZipBuilderEntry& Encoded(std::string value) {
    encoded = std::move(value);
    return *this;
  }
  // Points at the local header and data of the entry at `index`, as a zip bomb does.
  ZipBuilderEntry& SharesDataOf(std::size_t index) {
    sharesDataOf = index;
    return *this;
  }
};

// A deflated entry.
inline ZipBuilderEntry Entry(std::string name, std::string data) {
  ZipBuilderEntry entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  return entry;
}

struct ZipBuilderSpec {
  std::vector<ZipBuilderEntry> entries;
  std::string comment;
  std::string prefix;  // bytes in front of the archive, offsets not adjusted
  bool zip64End = false;
  std::optional<std::uint64_t> entryCount;       // stated in the end record
  std::optional<std::uint64_t> directoryOffset;  // stated in the end record
  std::optional<std::uint64_t> directorySize;    // stated in the end record

  ZipBuilderSpec& Comment(std::string value) {
    comment = std::move(value);
    return *this;
  }
  ZipBuilderSpec& Prefix(std::string value) {
    prefix = std::move(value);
    return *this;
  }
  ZipBuilderSpec& Zip64End() {
    zip64End = true;
    return *this;
  }
  ZipBuilderSpec& EntryCount(std::uint64_t value) {
    entryCount = value;
    return *this;
  }
  ZipBuilderSpec& DirectoryOffset(std::uint64_t value) {
    directoryOffset = value;
    return *this;
  }
  ZipBuilderSpec& DirectorySize(std::uint64_t value) {
    directorySize = value;
    return *this;
  }
  std::string Build() const;
};

inline ZipBuilderSpec Archive(std::vector<ZipBuilderEntry> entries) {
  ZipBuilderSpec spec;
  spec.entries = std::move(entries);
  return spec;
}

std::string DeflateRaw(const std::string& data, int level = 6);
std::uint32_t Crc32(const std::string& data);

}  // namespace corva::test
