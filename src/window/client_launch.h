#pragma once

// The launch at the end of a successful update: the desktop shortcut to the installed
// client, then the client started with the configured server URL. UI thread.

#include <string>

#include "platform/config/settings.h"

namespace corva {

// The configured "ServerUrl", normalised to what the client expects on its command line
// (see NormalizeServerUrl); "" when none is configured.
std::string GetLaunchParameters(const TSettings& settings);

// Writes the desktop shortcut to `targetExe`, where it can, and starts it with
// GetLaunchParameters; does nothing when no file exists there.
void LaunchBrowser(const std::string& targetExe, const TSettings& settings);

}  // namespace corva
