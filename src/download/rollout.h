#pragma once

// Staged rollout: a release names the percentage of desktops that take it, and each
// desktop finds out whether it is one of them from its machine id and the package alone.
// The same package keeps the same desktops in; a higher percentage brings more in.

#include <optional>
#include <string_view>

namespace corva {

// The desktop's bucket for this package, 0 to 99: the first eight bytes of
// SHA-256(machine id, LF, package SHA-256), big-endian, modulo 100.
unsigned RolloutBucket(std::string_view machineId, std::string_view packageSha256);

// Whether the desktop takes a release of `packageSha256` rolled out to `percent` desktops:
// its bucket is the one machine policy assigns it (0 takes every staged release first, 99
// last), else RolloutBucket's.
bool InRollout(std::string_view machineId, std::string_view packageSha256, unsigned percent,
               std::optional<unsigned> assignedBucket = std::nullopt);

}  // namespace corva
