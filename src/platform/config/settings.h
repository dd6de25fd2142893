#pragma once

// TSettings: the launcher's settings, read once by the program entry from the block
// appended to its own file and handed down by value to whoever needs a setting. A setting
// is obtained only through GetConfigValue, whose empty answer means "not configured".

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corva {

class TSettings {
 public:
  // No configuration: every key answers "".
  TSettings() = default;
  explicit TSettings(std::optional<nlohmann::json> configRoot) : ConfigRoot(std::move(configRoot)) {}

  // The member's text in the ANSI code page (see LookupConfigText), or "" when absent or
  // unconfigured. `key` is ANSI text too.
  std::string GetConfigValue(const std::string& key) const;

 private:
  // The parsed top-level value, or none (no block, or it did not parse).
  std::optional<nlohmann::json> ConfigRoot;
};

}  // namespace corva
