#include "platform/sha256.h"

#include <algorithm>

namespace corva {

TSha256Digest Sha256Of(ByteSource& source) {
  Sha256 hash;
  UpdateWithAllOf(hash, source);
  return hash.Digest();
}

std::uint64_t UpdateWithAllOf(Sha256& hash, ByteSource& source) {
  constexpr std::size_t kPieceSize = 256 * 1024;
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
  const std::uint64_t size = source.Size();
  for (std::uint64_t done = 0; done < size;) {
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - done));
    source.ReadAt(done, piece.get(), length);
    hash.Update(piece.get(), length);
    done += length;
  }
  return size;
}

}  // namespace corva
