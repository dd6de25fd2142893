#pragma once

// The launch at the end of a successful update: the desktop shortcut to the installed
// client, then the client started with the configured server URL. UI thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/config/settings.h"
#include "platform/file_system.h"

namespace corva {

// The configured "ServerUrl", normalised to what the client expects on its command line
// (see NormalizeServerUrl); "" when none is configured.
std::string GetLaunchParameters(const TSettings& settings);

// What the launch did, for the log.
struct TClientLaunch {
  bool programFound = false;
  std::string shortcut;  // the shortcut written; "" when none was
  bool started = false;
  std::uint32_t systemCode = 0;  // why the client did not start
};

// Writes the desktop shortcut to `targetExe`, where it can, and starts it with
// GetLaunchParameters; does nothing when no file exists there. `program`, when given, is
// the program held as it was verified (platform/file_digest.h): it is let go only once the
// client's process has started, or its start has failed.
TClientLaunch LaunchBrowser(const std::string& targetExe, const TSettings& settings,
                            std::unique_ptr<fs::HeldFile> program = nullptr);

}  // namespace corva
