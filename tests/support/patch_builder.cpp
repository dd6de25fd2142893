/*
 * Turns hand-written triples into a compressed patch, and separately computes the program those
 * triples should yield. BuildPatch encodes the control values, compresses the three streams one by
 * one, and puts their compressed sizes in the header. The offset functions read those sizes back,
 * so a test can find a stream to damage.
 */
#include "support/patch_builder.h"

#include <zlib.h>

#include <stdexcept>

#include "platform/patch/patch_format.h"
#include "platform/zip/zip_format.h"

namespace corva::test {

std::string ControlValueBytes(std::int64_t value) {
  // Negating as unsigned keeps the lowest int64 value from overflowing. The sign then goes in the
  // top bit of the last byte: -2 becomes 02, six zero bytes, 80.
  const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>((magnitude >> (8 * i)) & 0xff);
  if (value < 0) bytes[7] = static_cast<char>(bytes[7] | 0x80);
  return bytes;
}

std::string ZlibStream(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::string BuildPatch(const PatchParts& parts) {
  std::string control;
  std::uint64_t total = 0;
  for (const PatchTriple& triple : parts.triples) {
    control += ControlValueBytes(triple.add) + ControlValueBytes(triple.copy) + ControlValueBytes(triple.seek);
    // A negative count wraps modulo 2^64 here instead of being rejected.
    total += static_cast<std::uint64_t>(triple.add) + static_cast<std::uint64_t>(triple.copy);
  }
  // Bytes 16 to 23 are the first triple's seek, so at least one triple is needed. The explicit
  // length keeps the literal's leading zero bytes.
  if (parts.minusZeroSeek) control.replace(16, 8, std::string("\0\0\0\0\0\0\0\x80", 8));
  const std::string controlStream = ZlibStream(control);
  const std::string diffStream = ZlibStream(parts.diff);
  return patch::PatchHeaderBytes({parts.newSize.value_or(total), controlStream.size(), diffStream.size()}) +
         controlStream + diffStream + ZlibStream(parts.extra);
}

namespace {
zip::Bytes HeaderOf(const std::string& patch) {
  return {reinterpret_cast<const std::uint8_t*>(patch.data()), patch::kPatchHeaderSize};
}
}  // namespace

std::uint64_t DiffStreamOffset(const std::string& patch) {
  return patch::kPatchHeaderSize + zip::ReadLe64(HeaderOf(patch), 24);
}

std::uint64_t ExtraStreamOffset(const std::string& patch) {
  return DiffStreamOffset(patch) + zip::ReadLe64(HeaderOf(patch), 32);
}

std::string ApplyTriples(const std::string& old, const PatchParts& parts) {
  std::string out;
  std::size_t oldAt = 0, diffAt = 0, extraAt = 0;
  for (const PatchTriple& triple : parts.triples) {
    for (std::int64_t i = 0; i < triple.add; ++i)
      out += static_cast<char>(old.at(oldAt++) + parts.diff.at(diffAt++));
    out += parts.extra.substr(extraAt, static_cast<std::size_t>(triple.copy));
    extraAt += static_cast<std::size_t>(triple.copy);
    // The seek counts from where the add ended: from 0, add 3 and seek -2 leave 1.
    oldAt = static_cast<std::size_t>(static_cast<std::int64_t>(oldAt) + triple.seek);
  }
  return out;
}

}  // namespace corva::test
