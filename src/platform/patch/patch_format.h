#pragma once

// A program patch: how a desktop that has one program rebuilds the next one from a small
// download. The layout is bsdiff's (a control stream of add/copy/seek triples, a diff
// stream, an extra stream), each stream compressed with zlib, behind a header of our own:
//
//   offset  0  "CRVPATCH"                         the format and its version below
//   offset  8  version, 4 bytes, little-endian    kPatchVersion
//   offset 12  reserved, 4 bytes                  zero
//   offset 16  the new program's size, 8 bytes    little-endian
//   offset 24  the control stream's size, 8 bytes compressed, little-endian
//   offset 32  the diff stream's size, 8 bytes    compressed, little-endian
//   offset 40  control stream, diff stream, extra stream (the rest of the file)
//
// Each stream is one zlib stream (RFC 1950, its Adler-32 checked). The control stream holds
// triples of 8-byte values in bsdiff's sign-magnitude form (little-endian, the sign in the
// top bit of the last byte): `add` bytes of the diff stream added byte-wise to the old
// program from the old position, then `copy` bytes of the extra stream as they are, then
// the old position moved by `seek` (which may be negative).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corva::patch {

inline constexpr char kPatchMagic[] = "CRVPATCH";
inline constexpr std::size_t kPatchMagicSize = 8;
inline constexpr std::uint32_t kPatchVersion = 1;
inline constexpr std::size_t kPatchHeaderSize = 40;
inline constexpr std::size_t kControlValueSize = 8;
inline constexpr std::size_t kControlTripleSize = 3 * kControlValueSize;

struct TPatchHeader {
  std::uint64_t newSize = 0;
  std::uint64_t controlSize = 0;  // compressed
  std::uint64_t diffSize = 0;     // compressed

  bool operator==(const TPatchHeader&) const = default;
};

// The header at the start of `bytes` when it is one of this format and version with its
// reserved bytes zero; its sizes are not yet checked against the file.
std::optional<TPatchHeader> ParsePatchHeader(std::span<const std::uint8_t> bytes);

// The header's kPatchHeaderSize bytes: what the packer writes before the three streams.
std::string PatchHeaderBytes(const TPatchHeader& header);

// A control value in bsdiff's sign-magnitude form; nullopt for "minus zero", which no
// encoder writes.
std::optional<std::int64_t> ReadControlValue(std::span<const std::uint8_t, kControlValueSize> bytes);

}  // namespace corva::patch
