#include "platform/file_digest.h"

#include "platform/file_system.h"
#include "platform/sha256.h"

namespace corva {

std::string FileSha256(const std::string& path) {
  try {
    const auto file = fs::Native().OpenForReading(path);
    if (!file) return {};
    return HexEncode(Sha256Of(*file));
  } catch (const ReadError&) {
    return {};
  }
}

}  // namespace corva
