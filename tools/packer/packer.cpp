#include "packer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/config/config_block.h"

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

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kSecurityDirectory = 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
constexpr std::uint64_t kCheckSumField = 64;     // in the optional header, PE32 and PE32+ alike

// The PE image checksum, as CheckSumMappedFile computes it: the file's 16-bit words added
// with end-around carry, the checksum field counted as 0, plus the file size.
std::uint32_t PeCheckSum(const Bytes& file, std::uint64_t field) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < file.size(); i += 2) {
    if (i >= field && i < field + 4) continue;
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<std::uint32_t>(file.size());
}

// The file position of the security directory entry (offset, size), or nothing when the
// optional header has none.
std::optional<std::uint64_t> SecurityEntryPosition(const Bytes& file) {
  const std::uint64_t pe = ReadU32(file, 0x3C);
  const std::uint16_t optionalSize = ReadU16(file, pe + 20);
  const std::uint64_t optional = pe + 24;
  const std::uint16_t magic = ReadU16(file, optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic)
    throw PackError("not a Windows executable (unknown optional header)");
  const std::uint64_t countAt = optional + (magic == kPe32Magic ? 92 : 108);
  const std::uint64_t entry = countAt + 4 + 8ULL * kSecurityDirectory;
  if (entry + 8 > optional + optionalSize || ReadU32(file, countAt) <= kSecurityDirectory) return std::nullopt;
  return entry;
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

bool IsLauncherImage(const Bytes& file) {
  // A version resource's String entry: its key, its NUL, then (4-byte aligned, which this
  // key's length gives without padding) its value, all UTF-16LE.
  constexpr std::u16string_view kEntry = u"InternalName\0CorvaTrevalionLauncher\0";
  Bytes entry;
  for (const char16_t unit : kEntry) {
    entry.push_back(static_cast<unsigned char>(unit & 0xFF));
    entry.push_back(static_cast<unsigned char>(unit >> 8));
  }
  const auto imageEnd = file.begin() + static_cast<std::ptrdiff_t>(PeImageEnd(file));
  return std::search(file.begin(), imageEnd, entry.begin(), entry.end()) != imageEnd;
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

std::optional<CertificateTable> FindCertificateTable(const Bytes& file) {
  const std::uint64_t imageEnd = PeImageEnd(file);
  const auto entry = SecurityEntryPosition(file);
  if (!entry) return std::nullopt;
  const CertificateTable table{ReadU32(file, *entry), ReadU32(file, *entry + 4)};
  if (table.offset == 0 || table.size == 0) return std::nullopt;
  if (table.offset < imageEnd || table.offset + table.size > file.size())
    throw PackError("the signature's certificate table lies outside the file: the launcher is damaged");
  return table;
}

Bytes Pack(const Bytes& launcher, std::string_view blockAnsi) {
  std::uint64_t keep = ExistingBlockOffset(launcher).value_or(launcher.size());
  const auto signature = FindCertificateTable(launcher);
  // Signed before or after an earlier packing: the table goes, and with it whatever follows.
  if (signature) keep = std::min(keep, signature->offset);
  if (keep + blockAnsi.size() > 0x7FFFFFFF) throw PackError("the packed launcher would exceed 2 GiB");
  if (blockAnsi.empty()) throw PackError("the configuration block is empty");
  Bytes packed(launcher.begin(), launcher.begin() + static_cast<std::ptrdiff_t>(keep));
  if (signature) {
    const std::uint64_t entry = *SecurityEntryPosition(packed);
    WriteU32(packed, entry, 0);
    WriteU32(packed, entry + 4, 0);
  }
  packed.insert(packed.end(), blockAnsi.begin(), blockAnsi.end());
  WriteU32(packed, kConfigOffsetPosition, static_cast<std::uint32_t>(keep));
  WriteU32(packed, kConfigOffsetCopyPosition, static_cast<std::uint32_t>(keep));
  // The signing tool wrote a checksum over the signed file; the file it leaves gets its own.
  if (signature) {
    const std::uint64_t field = ReadU32(packed, 0x3C) + 24 + kCheckSumField;
    WriteU32(packed, field, PeCheckSum(packed, field));
  }
  return packed;
}

std::optional<std::string> ReadBlock(const Bytes& file) {
  const auto offset = ExistingBlockOffset(file);
  if (!offset) return std::nullopt;
  const auto signature = FindCertificateTable(file);
  const std::uint64_t end = signature && signature->offset > *offset ? signature->offset : file.size();
  std::string block(file.begin() + static_cast<std::ptrdiff_t>(*offset),
                    file.begin() + static_cast<std::ptrdiff_t>(end));
  return block.substr(0, block.find('\0'));
}

}  // namespace corva::packer
