#include "install/install_recovery.h"

#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// A copy of our own making goes even when it carries the read-only mark of its program.
void RemoveOwnCopy(fs::FileSystem& fileSystem, const std::string& path) {
  if (!fileSystem.FileExists(path)) return;
  fileSystem.ClearReadOnly(path);
  fileSystem.RemoveFile(path);
}

}  // namespace

void RecoverInterruptedRun(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  const std::string& target = files.FTargetExe;
  if (!fileSystem.FileExists(target)) {
    // Killed between the old program's deletion and the new one's rename: undo; on a first
    // installation, where nothing was kept, finish with the checked new program.
    if (!fileSystem.RenameFile(files.KeptOldProgram(), target)) fileSystem.RenameFile(files.NewProgram(), target);
  }
  if (fileSystem.FileExists(target)) {
    RemoveOwnCopy(fileSystem, files.KeptOldProgram());
    RemoveOwnCopy(fileSystem, files.NewProgram());
  }
  for (const std::string& name : fileSystem.FileNamesIn(files.FInstallDir)) {
    if (zip::MatchesMask(name, zip::kTemporaryEntryMask)) fileSystem.RemoveFile(files.FInstallDir + name);
  }
  RemoveTemporaryDownload(fileSystem, files);
  fileSystem.RemoveFile(files.FPackageFile);
}

}  // namespace corva
