// The header as the packer writes it. Apart from the reader so that the launcher, which only
// reads patches, links none of it.

#include <string>

#include "platform/patch/patch_format.h"

namespace corva::patch {
namespace {

void AppendLe(std::string& bytes, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

std::string PatchHeaderBytes(const TPatchHeader& header) {
  std::string bytes(kPatchMagic, kPatchMagicSize);
  AppendLe(bytes, kPatchVersion, 4);
  AppendLe(bytes, 0, 4);
  AppendLe(bytes, header.newSize, 8);
  AppendLe(bytes, header.controlSize, 8);
  AppendLe(bytes, header.diffSize, 8);
  return bytes;
}

}  // namespace corva::patch
