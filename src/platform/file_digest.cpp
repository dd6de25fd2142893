#include "platform/file_digest.h"

#include "platform/sha256.h"

namespace corva {
namespace {

class THeldSource : public fs::HeldFile {
 public:
  explicit THeldSource(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}

 private:
  std::unique_ptr<ByteSource> source_;
};

}  // namespace

THeldDigest HoldAndHash(const std::string& path) {
  try {
    auto file = fs::Native().OpenForReading(path);
    if (!file) return {};
    std::string sha256 = HexEncode(Sha256Of(*file));
    return {std::move(sha256), std::make_unique<THeldSource>(std::move(file))};
  } catch (const ReadError&) {
    return {};
  }
}

}  // namespace corva
