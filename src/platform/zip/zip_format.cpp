#include "platform/zip/zip_format.h"

namespace corva::zip {
namespace {

constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kUnixOwnerWrite = 0200;
constexpr std::uint8_t kTimestampHasModification = 0x01;

struct Zip64Values {
  std::uint64_t uncompressedSize;
  std::uint64_t compressedSize;
  std::uint64_t localHeaderOffset;
};

// Walks the extra field's (id, size, data) blocks; a block that runs past the field ends
// the walk, as if the field ended there.
template <typename Visit>
void ForEachExtraBlock(Bytes extra, Visit visit) {
  std::size_t offset = 0;
  while (extra.size() - offset >= 4) {
    const std::uint16_t id = ReadLe16(extra, offset);
    const std::size_t size = ReadLe16(extra, offset + 2);
    offset += 4;
    if (size > extra.size() - offset) return;
    visit(id, extra.subspan(offset, size));
    offset += size;
  }
}

// The ZIP64 block holds, in this order, exactly the values that the header saturated.
std::optional<Zip64Values> ApplyZip64(const CentralHeader& header, Bytes block) {
  Zip64Values values{header.uncompressedSize, header.compressedSize, header.localHeaderOffset};
  std::size_t offset = 0;
  for (std::uint64_t* value : {&values.uncompressedSize, &values.compressedSize, &values.localHeaderOffset}) {
    if (*value != kSaturated32) continue;
    if (block.size() - offset < 8) return std::nullopt;
    *value = ReadLe64(block, offset);
    offset += 8;
  }
  return values;
}

bool IsSaturated(const CentralHeader& header) {
  return header.uncompressedSize == kSaturated32 || header.compressedSize == kSaturated32 ||
         header.localHeaderOffset == kSaturated32;
}

}  // namespace

std::uint16_t ReadLe16(Bytes bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::uint32_t ReadLe32(Bytes bytes, std::size_t offset) {
  return std::uint32_t{ReadLe16(bytes, offset)} | (std::uint32_t{ReadLe16(bytes, offset + 2)} << 16);
}

std::uint64_t ReadLe64(Bytes bytes, std::size_t offset) {
  return std::uint64_t{ReadLe32(bytes, offset)} | (std::uint64_t{ReadLe32(bytes, offset + 4)} << 32);
}

std::optional<std::size_t> FindDirectoryEnd(Bytes tail) {
  if (tail.size() < kEndSize) return std::nullopt;
  for (std::size_t position = tail.size() - kEndSize + 1; position-- > 0;) {
    if (ReadLe32(tail, position) != kEndSignature) continue;
    const std::size_t commentLength = ReadLe16(tail, position + 20);
    if (commentLength <= tail.size() - position - kEndSize) return position;
  }
  return std::nullopt;
}

std::optional<DirectoryEnd> ParseDirectoryEnd(Bytes record) {
  if (record.size() < kEndSize || ReadLe32(record, 0) != kEndSignature) return std::nullopt;
  DirectoryEnd end;
  const std::uint16_t count = ReadLe16(record, 10);
  const std::uint32_t size = ReadLe32(record, 12);
  const std::uint32_t offset = ReadLe32(record, 16);
  end.entryCount = count;
  end.directorySize = size;
  end.directoryOffset = offset;
  end.needsZip64 = count == kSaturated16 || size == kSaturated32 || offset == kSaturated32;
  return end;
}

std::optional<std::uint64_t> ParseZip64Locator(Bytes locator) {
  if (locator.size() < kZip64LocatorSize || ReadLe32(locator, 0) != kZip64LocatorSignature) return std::nullopt;
  return ReadLe64(locator, 8);
}

std::optional<DirectoryEnd> ParseZip64DirectoryEnd(Bytes record) {
  if (record.size() < kZip64EndSize || ReadLe32(record, 0) != kZip64EndSignature) return std::nullopt;
  DirectoryEnd end;
  end.entryCount = ReadLe64(record, 32);
  end.directorySize = ReadLe64(record, 40);
  end.directoryOffset = ReadLe64(record, 48);
  return end;
}

std::optional<CentralHeader> ParseCentralHeader(Bytes fixed) {
  if (fixed.size() < kCentralHeaderSize || ReadLe32(fixed, 0) != kCentralHeaderSignature) return std::nullopt;
  CentralHeader header;
  header.versionMadeBy = ReadLe16(fixed, 4);
  header.flags = ReadLe16(fixed, 8);
  header.method = ReadLe16(fixed, 10);
  header.dosTime = ReadLe16(fixed, 12);
  header.dosDate = ReadLe16(fixed, 14);
  header.crc32 = ReadLe32(fixed, 16);
  header.compressedSize = ReadLe32(fixed, 20);
  header.uncompressedSize = ReadLe32(fixed, 24);
  header.nameLength = ReadLe16(fixed, 28);
  header.extraLength = ReadLe16(fixed, 30);
  header.commentLength = ReadLe16(fixed, 32);
  header.externalAttributes = ReadLe32(fixed, 38);
  header.localHeaderOffset = ReadLe32(fixed, 42);
  return header;
}

std::optional<ZipEntry> ParseCentralEntry(const CentralHeader& header, Bytes variable) {
  if (variable.size() < header.VariableSize()) return std::nullopt;
  ZipEntry entry;
  entry.name.assign(reinterpret_cast<const char*>(variable.data()), header.nameLength);
  entry.versionMadeBy = header.versionMadeBy;
  entry.flags = header.flags;
  entry.method = header.method;
  entry.crc32 = header.crc32;
  entry.dosTime = header.dosTime;
  entry.dosDate = header.dosDate;
  entry.externalAttributes = header.externalAttributes;

  std::optional<Zip64Values> zip64;
  ForEachExtraBlock(variable.subspan(header.nameLength, header.extraLength), [&](std::uint16_t id, Bytes block) {
    if (id == kExtraZip64 && !zip64) {
      zip64 = ApplyZip64(header, block);
    } else if (id == kExtraExtendedTimestamp && !entry.unixModificationTime && block.size() >= 5 &&
               (block[0] & kTimestampHasModification) != 0) {
      entry.unixModificationTime = static_cast<std::int32_t>(ReadLe32(block, 1));
    }
  });
  if (zip64) {
    entry.uncompressedSize = zip64->uncompressedSize;
    entry.compressedSize = zip64->compressedSize;
    entry.localHeaderOffset = zip64->localHeaderOffset;
  } else if (IsSaturated(header)) {
    return std::nullopt;
  } else {
    entry.uncompressedSize = header.uncompressedSize;
    entry.compressedSize = header.compressedSize;
    entry.localHeaderOffset = header.localHeaderOffset;
  }
  return entry;
}

std::uint32_t ZipEntry::DosAttributes() const {
  std::uint32_t attributes = externalAttributes & 0xFF;
  if ((versionMadeBy >> 8) == kHostUnix) {
    const std::uint32_t mode = externalAttributes >> 16;
    if ((mode & kUnixTypeMask) == kUnixDirectory) attributes |= kDosDirectory;
    if (mode != 0 && (mode & kUnixOwnerWrite) == 0) attributes |= kDosReadOnly;
  }
  return attributes;
}

bool ZipEntry::IsDirectory() const {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return true;
  return (DosAttributes() & kDosDirectory) != 0;
}

std::optional<LocalHeader> ParseLocalHeader(Bytes fixed) {
  if (fixed.size() < kLocalHeaderSize || ReadLe32(fixed, 0) != kLocalHeaderSignature) return std::nullopt;
  LocalHeader header;
  header.flags = ReadLe16(fixed, 6);
  header.nameLength = ReadLe16(fixed, 26);
  header.extraLength = ReadLe16(fixed, 28);
  return header;
}

}  // namespace corva::zip
