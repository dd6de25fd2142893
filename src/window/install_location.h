#pragma once

// The install location: which drive the client lives on, the install folder there and the
// names of the files the launcher keeps in it. The window (TFrmMain::PrepareInstallPaths)
// puts these together once per run.

#include <string>

namespace corva {

inline constexpr char kInstallSubdir[] = "CorvaSoft\\Trevalion\\";
inline constexpr char kTempFileName[] = "CorvaKelZip.temp";
inline constexpr char kPackageFileName[] = "CorvaKelZip.Zip";
inline constexpr char kTargetExeName[] = "Trevalion.exe";

// The root ("X:\") of the first drive that is neither the system drive nor a CD-ROM or
// removable drive, in drive-letter order; the system drive's root when there is none.
std::string ChooseInstallDrive();

// Makes sure the folder `dir` (ANSI, trailing backslash optional) exists, creating missing
// parents as well. True when it exists afterwards; nothing is reported or raised.
bool EnsureDirectory(const std::string& dir);

}  // namespace corva
