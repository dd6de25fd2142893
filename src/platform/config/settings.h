#pragma once

// TSettings: the launcher's settings, read once by the program entry from the block
// appended to its own file, with machine policy's overrides over it (machine_policy.h),
// and handed down by value to whoever needs a setting. A setting is obtained only through
// GetConfigValue, whose empty answer means "not configured".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
// Machine policy's own (machine_policy.h): set by the override layer alone, never by a
// block. "0" holds updates back while a client is installed.
inline constexpr char kUpdatesEnabled[] = "UpdatesEnabled";
// "0" to "99": this machine's place in staged rollouts (download/rollout.h).
inline constexpr char kRolloutBucket[] = "RolloutBucket";
inline constexpr std::array<std::string_view, 2> kPolicyOnly = {kUpdatesEnabled, kRolloutBucket};
}  // namespace setting

// Values that win over the block's, (setting name, value); UTF-8, as the block's strings
// are. A name once at most. A few at most, looked up in order: a std::map would link the
// library's tree (docs/ARCHITECTURE.md, "Size").
using TSettingOverrides = std::vector<std::pair<std::string, std::string>>;

// The layer's value for `name`; nullptr when it holds none.
const std::string* FindOverride(const TSettingOverrides& overrides, std::string_view name);

struct TSettingInfo {
  std::string_view name;
  std::string_view description;  // what the value is, in a line, for the packer's help
};

namespace setting {
// Every setting, in the order the packer lists them. Names are case-sensitive, as the
// launcher matches them.
inline constexpr std::array<TSettingInfo, 9> kAll = {{
    {kUpdateUrl, "the package's http:// or https:// URL (the release file's with PackagePublicKey)"},
    {kServerUrl, "the server address handed to the client on its command line (not https://)"},
    {kErrorUrl, "the page opened in the browser when a download fails"},
    {kShortcutsName, "the desktop shortcut's file name, without .lnk"},
    {kPackageSha256, "the package's SHA-256, 64 hex digits (--package computes it)"},
    {kUrlProtocol, "the client's URL scheme name; launchers carry it, none reads it"},
    {kProgramSha256, "the SHA-256 of the package's program: a desktop that has it starts it, no download"},
    {kPackagePublicKey, "the public key corva_pack keygen prints; UpdateUrl then names a signed release file"},
    {kInstallScope, "drive (the default: <drive>:\\CorvaSoft\\Trevalion) or user (each user's local app data)"},
}};
}  // namespace setting

class TSettings {
 public:
  // No configuration: every key answers "".
  TSettings() = default;
  explicit TSettings(std::optional<ParsedConfig> configRoot) : ConfigRoot(std::move(configRoot)) {}

  // The override's text when the layer holds `key`, else the block member's (see
  // LookupConfigText; none for the names of setting::kPolicyOnly), in the ANSI code page;
  // "" when absent or unconfigured. `key` is ANSI text too.
  std::string GetConfigValue(const std::string& key) const;

  // Replaces the override layer.
  void SetOverrides(TSettingOverrides overrides) { overrides_ = std::move(overrides); }

 private:
  // The parsed block, or none (no block, or it did not parse).
  std::optional<ParsedConfig> ConfigRoot;
  TSettingOverrides overrides_;
};

}  // namespace corva
