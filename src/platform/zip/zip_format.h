#pragma once

// The records of the ZIP container (PKWARE APPNOTE): signatures, fixed sizes and parsers
// over byte ranges. Nothing here reads a file. Every parser checks the bytes it is given
// against the record's length and answers nothing when they do not hold the record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corva::zip {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

inline constexpr std::uint16_t kExtraZip64 = 0x0001;
inline constexpr std::uint16_t kExtraExtendedTimestamp = 0x5455;

// The "made by" host (high byte of the version made by) decides how external attributes read.
inline constexpr std::uint8_t kHostUnix = 3;

inline constexpr std::uint32_t kDosReadOnly = 0x01;
inline constexpr std::uint32_t kDosHidden = 0x02;
inline constexpr std::uint32_t kDosSystem = 0x04;
inline constexpr std::uint32_t kDosDirectory = 0x10;
inline constexpr std::uint32_t kDosArchive = 0x20;

// Values of the end record that mean "see the ZIP64 record".
inline constexpr std::uint16_t kSaturated16 = 0xFFFF;
inline constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;

std::uint16_t ReadLe16(Bytes bytes, std::size_t offset);
std::uint32_t ReadLe32(Bytes bytes, std::size_t offset);
std::uint64_t ReadLe64(Bytes bytes, std::size_t offset);

// Where the central directory lies, as the end record (or its ZIP64 record) states it.
struct DirectoryEnd {
  std::uint64_t entryCount = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t directoryOffset = 0;
  // Some value is saturated: the ZIP64 record holds the real ones.
  bool needsZip64 = false;
};

// Position in `tail` (the last bytes of a file) of the end record nearest the end whose
// comment fits in the bytes after it; nothing when there is none.
std::optional<std::size_t> FindDirectoryEnd(Bytes tail);
// The end record at the start of `record`.
std::optional<DirectoryEnd> ParseDirectoryEnd(Bytes record);
// The file offset of the ZIP64 end record, from the locator at the start of `locator`.
std::optional<std::uint64_t> ParseZip64Locator(Bytes locator);
std::optional<DirectoryEnd> ParseZip64DirectoryEnd(Bytes record);

// The fixed part of a central directory header.
struct CentralHeader {
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;

  // Bytes of name, extra field and comment that follow the fixed part.
  std::size_t VariableSize() const {
    return std::size_t{nameLength} + std::size_t{extraLength} + std::size_t{commentLength};
  }
};

std::optional<CentralHeader> ParseCentralHeader(Bytes fixed);

// One entry as the central directory describes it, ZIP64 values applied.
struct ZipEntry {
  std::string name;  // the stored bytes, undecoded
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::optional<std::int64_t> unixModificationTime;  // from an extended timestamp
  std::uint32_t externalAttributes = 0;

  bool IsUtf8() const { return (flags & kFlagUtf8) != 0; }
  bool IsEncrypted() const { return (flags & (kFlagEncrypted | kFlagStrongEncryption)) != 0; }
  // DOS attribute bits, translated from a Unix mode when a Unix host made the entry.
  std::uint32_t DosAttributes() const;
  bool IsDirectory() const;
};

// The entry from its fixed header and the bytes that follow it. Nothing when a saturated
// value has no ZIP64 extra field to replace it.
std::optional<ZipEntry> ParseCentralEntry(const CentralHeader& header, Bytes variable);

// The fixed part of a local header: what the reader needs to find the entry's data.
struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;

  std::uint64_t Size() const { return kLocalHeaderSize + std::uint64_t{nameLength} + std::uint64_t{extraLength}; }
};

std::optional<LocalHeader> ParseLocalHeader(Bytes fixed);

}  // namespace corva::zip
