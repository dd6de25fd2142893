/*
 * Walks a program's headers from the DOS header to the PE header to the section table, and checks
 * that each part lies inside the file. Each offset comes from the file itself, so it is compared
 * with the size before it is used for a read. ReadsWhole does the walk and lets ReadError out;
 * IsWholeProgram turns that into false.
 */
#include "install/program_image.h"

#include <array>
#include <cstdint>

namespace corva {
namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeHeaderOffsetAt = 0x3C;
constexpr std::uint64_t kFileHeaderSize = 24;  // "PE\0\0" and the COFF file header
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr unsigned kMaxSections = 96;  // the most the loader takes

std::uint32_t Little32(const std::uint8_t* bytes) {
  // The top byte is widened to unsigned first, since shifting a value of 0x80 or more by 24 would
  // reach an int's sign bit.
  return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (std::uint32_t{bytes[3]} << 24);
}

std::uint16_t Little16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

bool ReadsWhole(ByteSource& image, std::uint64_t size) {
  std::array<std::uint8_t, kDosHeaderSize> dos{};
  if (size < kDosHeaderSize) return false;
  image.ReadAt(0, dos.data(), dos.size());
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint64_t peAt = Little32(&dos[kPeHeaderOffsetAt]);
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (peAt > size || size - peAt < kFileHeaderSize) return false;
  std::array<std::uint8_t, kFileHeaderSize> pe{};
  image.ReadAt(peAt, pe.data(), pe.size());
  if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return false;
  const unsigned sections = Little16(&pe[6]);
  const std::uint64_t optionalHeaderSize = Little16(&pe[20]);
  if (sections == 0 || sections > kMaxSections) return false;
  const std::uint64_t tableAt = peAt + kFileHeaderSize + optionalHeaderSize;
  // Dividing the room left gives the headers that fit: with 600 bytes after tableAt, 600 / 40 =
  // 15, so 16 sections fail.
  if (tableAt > size || (size - tableAt) / kSectionHeaderSize < sections) return false;
  for (unsigned i = 0; i < sections; ++i) {
    std::array<std::uint8_t, kSectionHeaderSize> section{};
    image.ReadAt(tableAt + i * kSectionHeaderSize, section.data(), section.size());
    const std::uint64_t dataSize = Little32(&section[16]);
    const std::uint64_t dataAt = Little32(&section[20]);
    // A section without file data is skipped, as its offset then means nothing. Data of 512 bytes
    // at 1024 needs a file of at least 1536.
    if (dataSize != 0 && (dataAt > size || size - dataAt < dataSize)) return false;
  }
  return true;
}

}  // namespace

bool IsWholeProgram(ByteSource& image) {
  try {
    return ReadsWhole(image, image.Size());
  } catch (const ReadError&) {
    return false;
  }
}

}  // namespace corva
