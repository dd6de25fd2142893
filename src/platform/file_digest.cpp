#include "platform/file_digest.h"

#include <algorithm>
#include <vector>

#include "platform/file_system.h"
#include "platform/sha256.h"

namespace corva {

std::string FileSha256(const std::string& path) {
  constexpr std::size_t kPieceSize = 1024 * 1024;
  try {
    const auto file = fs::Native().OpenForReading(path);
    if (!file) return {};
    Sha256 hash;
    std::vector<char> piece(kPieceSize);
    const std::uint64_t size = file->Size();
    for (std::uint64_t at = 0; at < size; at += kPieceSize) {
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, size - at));
      file->ReadAt(at, piece.data(), length);
      hash.Update(piece.data(), length);
    }
    return hash.HexDigest();
  } catch (const ReadError&) {
    return {};
  }
}

}  // namespace corva
