#pragma once

// The files the launcher keeps in its install folder, put together once per run from the
// folder and passed whole to the recovery, the worker and the installation.

#include <string>

#include "platform/file_system.h"

namespace corva {

inline constexpr char kInstallSubdir[] = "CorvaSoft\\Trevalion\\";
inline constexpr char kTempFileName[] = "CorvaKelZip.temp";
// Beside a temporary download kept for the next start: what it is part of
// (install/partial_download.h). The folder's lock keeps one launcher at a time on both.
inline constexpr char kPartialRecordName[] = "CorvaKelZip.resume";
inline constexpr char kPackageFileName[] = "CorvaKelZip.Zip";
inline constexpr char kTargetExeName[] = "Trevalion.exe";
// Held by the launcher that installs into the folder, from its start-up recovery to its
// end: one installation at a time per folder, whichever session the launchers run in.
inline constexpr char kLockFileName[] = "CorvaTrevalion.lock";
// Where an entry named like the installed program is extracted to, and where the old
// program is kept while it is replaced. Neither ends in ".exe", so no entry can be
// written there.
inline constexpr char kNewProgramSuffix[] = ".new";
inline constexpr char kOldProgramSuffix[] = ".old";

struct TInstallFiles {
  std::string FInstallDir;  // ends with a separator
  std::string FTargetExe;
  std::string FTempFile;
  std::string FPackageFile;

  std::string NewProgram() const { return FTargetExe + kNewProgramSuffix; }
  std::string KeptOldProgram() const { return FTargetExe + kOldProgramSuffix; }
  std::string LockFile() const { return FInstallDir + kLockFileName; }
  std::string PartialRecord() const { return FInstallDir + kPartialRecordName; }
};

// The files inside `installDir`, which ends with a separator.
inline TInstallFiles InstallFilesIn(const std::string& installDir) {
  return {installDir, installDir + kTargetExeName, installDir + kTempFileName, installDir + kPackageFileName};
}

// Whether the install folder, or the folder it lies in, is a link: a redirection someone
// planted, never followed. Nothing is recovered, downloaded or installed there.
inline bool InstallFolderIsLink(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  std::string folder = files.FInstallDir;
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  const std::size_t parentEnd = folder.find_last_of("\\/");
  return fileSystem.IsLink(folder) || (parentEnd != std::string::npos && fileSystem.IsLink(folder.substr(0, parentEnd)));
}

// Whether a client is installed that may be started as it is: the program is there, in a
// folder that is no link.
inline bool ClientInstalled(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  return !InstallFolderIsLink(fileSystem, files) && fileSystem.FileExists(files.FTargetExe);
}

// Deletes the temporary download and its partial record: before a download that does not
// continue it, on every way out of one that did not become the package and is not kept,
// at the end of the installation and when the next start finds one it does not keep. The
// file must be closed first. True when the download is gone because of this call.
inline bool RemoveTemporaryDownload(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  if (InstallFolderIsLink(fileSystem, files)) return false;
  fileSystem.RemoveFile(files.PartialRecord());
  return fileSystem.RemoveFile(files.FTempFile);
}

}  // namespace corva
