#pragma once

// What a run that was ended from outside (Task Manager, log-off, power loss) left in the
// install folder, finished or undone before anything else touches the folder.

#include "install/install_files.h"
#include "platform/file_system.h"

namespace corva {

// Puts a program back in place when the installed one is missing: the kept old program,
// or else the complete new one (both were checked before they got their names). Once a
// program is in place, the kept and new copies, the extraction's temporary entry files,
// the temporary download and the package go. Never deletes the only copy of a program,
// touches nothing outside the folder and reports nothing: what it cannot do now it
// leaves for the next start. Every file operation goes through `fileSystem`.
void RecoverInterruptedRun(fs::FileSystem& fileSystem, const TInstallFiles& files);

}  // namespace corva
