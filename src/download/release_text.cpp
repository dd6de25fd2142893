// The packer's side of the release file: its signed text written from values. Apart from
// the reader so that the launcher, which only reads release files, links none of it.

#include <string>

#include "download/release.h"
#include "download/release_format.h"

namespace corva {

using namespace release_format;

std::string ReleaseDeltaLine(const TReleaseDelta& delta) {
  return std::string(kDeltaField) + " " + delta.sourceProgramSha256 + " " + delta.patch + " " +
         std::to_string(delta.size) + " " + delta.sha256 + "\n";
}

std::string ReleaseSignedPart(const TRelease& release) {
  const bool format3 = release.expires || !release.deltas.empty();
  std::string text = std::string(format3 ? kFormat3 : kFormat2) + "\n";
  const std::string values[] = {release.package,       std::to_string(release.size),   release.sha256,
                                release.programSha256, std::to_string(release.serial), std::to_string(release.rollout)};
  for (std::size_t i = 0; i < kFields.size(); ++i) text += std::string(kFields[i]) + " " + values[i] + "\n";
  if (release.expires) text += std::string(kExpiresField) + " " + std::to_string(*release.expires) + "\n";
  for (const TReleaseDelta& delta : release.deltas) text += ReleaseDeltaLine(delta);
  for (const std::string& key : release.retired) text += std::string(kRetireField) + " " + key + "\n";
  return text;
}

}  // namespace corva
