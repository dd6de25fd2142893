#pragma once

// The install folder and the names of the files the launcher keeps there. The choice of the
// drive is TFrmMain::ChooseInstallDrive; TFrmMain::PrepareInstallPaths sets FInstallDir and
// FTargetExe and creates the folder.

#include <string>

namespace corva {

inline constexpr char kInstallSubdir[] = "CorvaSoft\\Trevalion\\";
inline constexpr char kTempFileName[] = "CorvaKelZip.temp";
inline constexpr char kPackageFileName[] = "CorvaKelZip.Zip";
inline constexpr char kTargetExeName[] = "Trevalion.exe";

// Makes sure the folder `dir` (ANSI, trailing backslash optional) exists, creating missing
// parents as well. True when it exists afterwards; nothing is reported or raised.
bool EnsureDirectory(const std::string& dir);

}  // namespace corva
