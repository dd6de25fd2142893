#include "download/update_check.h"

#include <utility>

namespace corva {

TUpdateCheck ChooseUpdateCheck(std::string url, std::string packageSha256, std::string programSha256,
                               std::string releaseKeys) {
  if (!releaseKeys.empty()) return {TCheckMode::kSignedRelease, std::move(url), "", "", std::move(releaseKeys)};
  if (!programSha256.empty())
    return {TCheckMode::kPinnedProgram, std::move(url), std::move(packageSha256), std::move(programSha256), ""};
  return {TCheckMode::kNone, std::move(url), std::move(packageSha256), "", ""};
}

TUpdateCheck UpdateCheckOf(const TSettings& settings) {
  return ChooseUpdateCheck(
      settings.GetConfigValue(setting::kUpdateUrl), settings.GetConfigValue(setting::kPackageSha256),
      settings.GetConfigValue(setting::kProgramSha256), settings.GetConfigValue(setting::kPackagePublicKey));
}

}  // namespace corva
