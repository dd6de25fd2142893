#pragma once

// TSettings: the launcher's settings, read once by the program entry from the block
// appended to its own file and handed down by value to whoever needs a setting. A setting
// is obtained only through GetConfigValue, whose empty answer means "not configured".

#include <optional>
#include <string>

#include "platform/config/config_json.h"

namespace corva {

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
