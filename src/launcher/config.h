#pragma once

// The process-wide configuration, read once from the block appended to the program's own
// file. Settings are obtained only through GetConfigValue, whose empty answer means "not
// configured". UI thread only; ConfigRoot is not changed after the load.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corva {

// The parsed top-level value, or none (no block, or it did not parse).
extern std::optional<nlohmann::json> ConfigRoot;

// Fills ConfigRoot from the running program's file, unless it is already set. Throws
// win::SystemError when the file cannot be opened or read.
void LoadEmbeddedConfig();

// The configuration of the launcher file at `path`, read as LoadEmbeddedConfig reads its own.
std::optional<nlohmann::json> LoadConfigFromFile(const std::wstring& path);

// The member's text in the thread's ANSI code page, or "" when absent or unconfigured.
std::string GetConfigValue(const std::string& key);

// Final clean-up.
void ReleaseConfig();

}  // namespace corva
