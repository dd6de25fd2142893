#pragma once

// The launch at the end of a successful update: TFrmMain::LaunchBrowser writes the desktop
// shortcut and starts the installed client with GetLaunchParameters as its command line.

#include <string>

namespace corva {

// The configured "ServerUrl", normalised to what the client expects on its command line
// (see NormalizeServerUrl); "" when none is configured. UI thread.
std::string GetLaunchParameters();

}  // namespace corva
