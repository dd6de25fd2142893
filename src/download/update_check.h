#pragma once

// Which check a launcher makes before it downloads, decided once from its settings:
//
//   PackagePublicKey set     a signed release: UpdateUrl names the release file, which names
//                            the package and both digests (PackageSha256 and ProgramSha256
//                            are ignored: the packer refuses them beside a key)
//   else ProgramSha256 set   a pinned program: an installed program of that digest starts
//                            without a request; otherwise the package at UpdateUrl
//   else                     none: the package at UpdateUrl, every start
//
// PackageSha256, where it is not ignored, is the package's digest, checked as it arrives.

#include <string>

#include "platform/config/settings.h"

namespace corva {

enum class TCheckMode { kNone, kPinnedProgram, kSignedRelease };

struct TUpdateCheck {
  TCheckMode mode = TCheckMode::kNone;
  std::string url;            // the package's, or the release file's
  std::string packageSha256;  // "" when the package is not checked (or the release names it)
  std::string programSha256;  // a pinned program's; "" in the other modes
  std::string releaseKeys;    // the PackagePublicKey setting; "" unless signed releases

  bool operator==(const TUpdateCheck&) const = default;
};

// The one precedence over the settings' values, as they stand (their form is checked by the
// decision, download/update_decision.h).
TUpdateCheck ChooseUpdateCheck(std::string url, std::string packageSha256, std::string programSha256,
                               std::string releaseKeys);

TUpdateCheck UpdateCheckOf(const TSettings& settings);

}  // namespace corva
