#include "download/rollout.h"

#include <cstdint>

#include "platform/sha256.h"

namespace corva {

unsigned RolloutBucket(std::string_view machineId, std::string_view packageSha256) {
  Sha256 hash;
  hash.Update(machineId.data(), machineId.size());
  hash.Update("\n", 1);
  hash.Update(packageSha256.data(), packageSha256.size());
  const TSha256Digest digest = hash.Digest();
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = value << 8 | digest[i];
  return static_cast<unsigned>(value % 100);
}

bool InRollout(std::string_view machineId, std::string_view packageSha256, unsigned percent,
               std::optional<unsigned> assignedBucket) {
  return assignedBucket.value_or(RolloutBucket(machineId, packageSha256)) < percent;
}

}  // namespace corva
