#include "platform/install_recovery.h"

#include "platform/file_ops.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// A copy of our own making goes even when it carries the read-only mark of its program.
void RemoveOwnCopy(const std::string& path) {
  if (!fs::FileExists(path)) return;
  fs::ClearReadOnly(path);
  fs::RemoveFile(path);
}

}  // namespace

void RecoverInterruptedRun(const TInstallFiles& files) {
  const std::string& target = files.FTargetExe;
  if (!fs::FileExists(target)) {
    // Killed between the old program's deletion and the new one's rename: undo; on a first
    // installation, where nothing was kept, finish with the checked new program.
    if (!fs::RenameFile(files.KeptOldProgram(), target)) fs::RenameFile(files.NewProgram(), target);
  }
  if (fs::FileExists(target)) {
    RemoveOwnCopy(files.KeptOldProgram());
    RemoveOwnCopy(files.NewProgram());
  }
  for (const std::string& name : fs::FileNamesIn(files.FInstallDir)) {
    if (zip::MatchesMask(name, zip::kTemporaryEntryMask)) fs::RemoveFile(files.FInstallDir + name);
  }
  fs::RemoveFile(files.FTempFile);
  fs::RemoveFile(files.FPackageFile);
}

}  // namespace corva
