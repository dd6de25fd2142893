#include "install/install_recovery.h"

#include "install/partial_download.h"
#include "install/program_image.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// A copy of our own making goes even when it carries the read-only mark of its program.
void RemoveOwnCopy(fs::FileSystem& fileSystem, const std::string& path) {
  if (!fileSystem.FileExists(path)) return;
  fileSystem.ClearReadOnly(path);
  fileSystem.RemoveFile(path);
}

enum class TProgramState { kUnread, kWhole, kBroken };

// A program that cannot be read now (held, gone) is neither whole nor broken.
TProgramState ProgramState(fs::FileSystem& fileSystem, const std::string& path) {
  const auto image = fileSystem.OpenForReading(path);
  if (!image) return TProgramState::kUnread;
  return IsWholeProgram(*image) ? TProgramState::kWhole : TProgramState::kBroken;
}

}  // namespace

void RecoverInterruptedRun(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  if (InstallFolderIsLink(fileSystem, files)) return;
  const std::string& target = files.FTargetExe;
  const std::string kept = files.KeptOldProgram();
  if (!fileSystem.FileExists(target)) {
    // Killed between the old program's deletion and the new one's rename: undo; on a first
    // installation, where nothing was kept, finish with the checked new program.
    if (!fileSystem.RenameFile(kept, target)) fileSystem.RenameFile(files.NewProgram(), target);
  } else if (fileSystem.FileExists(kept) && ProgramState(fileSystem, target) == TProgramState::kBroken) {
    // The new program's data never reached the disk (a power cut after its rename): the
    // kept old one goes back.
    fileSystem.ClearReadOnly(target);
    fileSystem.MoveReplacing(kept, target);
  }
  // The kept and new copies go only once the program in place is whole.
  if (fileSystem.FileExists(target) && ProgramState(fileSystem, target) == TProgramState::kWhole) {
    RemoveOwnCopy(fileSystem, kept);
    RemoveOwnCopy(fileSystem, files.NewProgram());
  }
  for (const std::string& name : fileSystem.FileNamesIn(files.FInstallDir)) {
    if (zip::MatchesMask(name, zip::kTemporaryEntryMask)) fileSystem.RemoveFile(files.FInstallDir + name);
  }
  // A download kept for continuing stays only with a record that describes it.
  const auto record = ReadPartialRecord(fileSystem, files);
  if (!record || !KeptPartialSize(fileSystem, files, *record)) RemoveTemporaryDownload(fileSystem, files);
  fileSystem.RemoveFile(files.FPackageFile);
}

}  // namespace corva
