#pragma once

// TSettings: the launcher's settings, read once by the program entry from the block
// appended to its own file and handed down by value to whoever needs a setting. A setting
// is obtained only through GetConfigValue, whose empty answer means "not configured".

#include <optional>
#include <string>

#include "platform/config/config_json.h"

namespace corva {

// The names of the settings, as the packer writes them and the launcher looks them up.
namespace setting {
inline constexpr char kUpdateUrl[] = "UpdateUrl";
inline constexpr char kServerUrl[] = "ServerUrl";
inline constexpr char kErrorUrl[] = "ErrorUrl";
inline constexpr char kShortcutsName[] = "shortcutsName";
inline constexpr char kPackageSha256[] = "PackageSha256";
inline constexpr char kProgramSha256[] = "ProgramSha256";
inline constexpr char kPackagePublicKey[] = "PackagePublicKey";
// "drive" (or left out) or "user"; see platform/install_scope.h.
inline constexpr char kInstallScope[] = "InstallScope";
// Read by no launcher; launchers have always carried it.
inline constexpr char kUrlProtocol[] = "UrlProtocol";
}  // namespace setting

class TSettings {
 public:
  // No configuration: every key answers "".
  TSettings() = default;
  explicit TSettings(std::optional<ParsedConfig> configRoot) : ConfigRoot(std::move(configRoot)) {}

  // The member's text in the ANSI code page (see LookupConfigText), or "" when absent or
  // unconfigured. `key` is ANSI text too.
  std::string GetConfigValue(const std::string& key) const;

 private:
  // The parsed block, or none (no block, or it did not parse).
  std::optional<ParsedConfig> ConfigRoot;
};

}  // namespace corva
