#include "install/install_recovery.h"

#include "install/partial_download.h"
#include "install/program_image.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// A copy of our own making goes even when it carries the read-only mark of its program.
bool RemoveOwnCopy(fs::FileSystem& fileSystem, const std::string& path) {
  if (!fileSystem.FileExists(path)) return false;
  fileSystem.ClearReadOnly(path);
  return fileSystem.RemoveFile(path);
}

enum class TProgramState { kUnread, kWhole, kBroken };

// A program that cannot be read now (held, gone) is neither whole nor broken.
TProgramState ProgramState(fs::FileSystem& fileSystem, const std::string& path) {
  const auto image = fileSystem.OpenForReading(path);
  if (!image) return TProgramState::kUnread;
  return IsWholeProgram(*image) ? TProgramState::kWhole : TProgramState::kBroken;
}

}  // namespace

TRecoveryReport RecoverInterruptedRun(fs::FileSystem& fileSystem, const TInstallFiles& files) {
  using TProgram = TRecoveryReport::TProgram;
  TRecoveryReport report;
  if (InstallFolderIsLink(fileSystem, files)) {
    report.folderIsLink = true;
    return report;
  }
  const std::string& target = files.FTargetExe;
  const std::string kept = files.KeptOldProgram();
  if (!fileSystem.FileExists(target)) {
    // Killed between the old program's deletion and the new one's rename: undo; on a first
    // installation, where nothing was kept, finish with the checked new program.
    if (fileSystem.RenameFile(kept, target))
      report.program = TProgram::kOldPutBack;
    else if (fileSystem.RenameFile(files.NewProgram(), target))
      report.program = TProgram::kNewPutInPlace;
  } else if (fileSystem.FileExists(kept) && ProgramState(fileSystem, target) == TProgramState::kBroken) {
    // The new program's data never reached the disk (a power cut after its rename): the
    // kept old one goes back.
    fileSystem.ClearReadOnly(target);
    if (fileSystem.MoveReplacing(kept, target)) report.program = TProgram::kBrokenReplaced;
  }
  // The kept and new copies go only once the program in place is whole.
  if (fileSystem.FileExists(target) && ProgramState(fileSystem, target) == TProgramState::kWhole) {
    report.filesRemoved += RemoveOwnCopy(fileSystem, kept);
    report.filesRemoved += RemoveOwnCopy(fileSystem, files.NewProgram());
  }
  for (const std::string& name : fileSystem.FileNamesIn(files.FInstallDir)) {
    if (zip::MatchesMask(name, zip::kTemporaryEntryMask))
      report.filesRemoved += fileSystem.RemoveFile(files.FInstallDir + name);
  }
  // A download kept for continuing stays only with a record that describes it.
  const auto record = ReadPartialRecord(fileSystem, files);
  if (!record || !KeptPartialSize(fileSystem, files, *record))
    report.filesRemoved += RemoveTemporaryDownload(fileSystem, files);
  report.filesRemoved += fileSystem.RemoveFile(files.FPackageFile);
  return report;
}

}  // namespace corva
