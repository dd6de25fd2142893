#pragma once

// Reading the settings from the configuration block appended to a launcher file.

#include <string>

#include "platform/config/settings.h"

namespace corva {

// The running program's file.
std::wstring OwnProgramPath();

// The settings of the running program's file. Throws win::SystemError when the file
// cannot be opened or read.
TSettings LoadEmbeddedConfig();

// The settings of the launcher file at `path`, read as LoadEmbeddedConfig reads its own.
TSettings LoadConfigFromFile(const std::wstring& path);

}  // namespace corva
