#pragma once

// The install location: which drive the client lives on and the install folder there
// (kInstallSubdir); the window (TFrmMain::PrepareInstallPaths) puts the folder's files
// together once per run.

#include <string>

#include "install/install_files.h"

namespace corva {

// The root ("X:\") of the first drive that is neither the system drive nor a CD-ROM or
// removable drive, in drive-letter order; the system drive's root when there is none.
std::string ChooseInstallDrive();

// Makes sure the folder `dir` (ANSI, trailing backslash optional) exists, creating missing
// parents as well. True when it exists afterwards; nothing is reported or raised.
bool EnsureDirectory(const std::string& dir);

}  // namespace corva
