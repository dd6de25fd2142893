// Installation: extract the package's ".exe" entries into the install folder and put the
// last one reported in place of the installed program.

#include "install/installation.h"

#include <iterator>
#include <string_view>

#include "platform/zip/unzipper.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"

namespace corva {
namespace {

// Deletes the temporary download file, then the package, then a new program that was
// not put in place, on every way out, whatever the deletions answer.
class PackageCleanup {
 public:
  PackageCleanup(fs::FileSystem& fileSystem, const TInstallFiles& files) : fileSystem_(fileSystem), files_(files) {}
  PackageCleanup(const PackageCleanup&) = delete;
  PackageCleanup& operator=(const PackageCleanup&) = delete;
  ~PackageCleanup() {
    RemoveTemporaryDownload(fileSystem_, files_);
    fileSystem_.RemoveFile(files_.FPackageFile);
    fileSystem_.RemoveFile(files_.NewProgram());
  }

 private:
  fs::FileSystem& fileSystem_;
  const TInstallFiles& files_;
};

// Keeps the old program under a second name from before its deletion, and on every way
// out puts it back when no program is in place, or lets it go when the new one is.
class OldProgramKeeper {
 public:
  OldProgramKeeper(fs::FileSystem& fileSystem, const TInstallFiles& files)
      : fileSystem_(fileSystem), target_(files.FTargetExe), kept_(files.KeptOldProgram()) {}
  OldProgramKeeper(const OldProgramKeeper&) = delete;
  OldProgramKeeper& operator=(const OldProgramKeeper&) = delete;
  ~OldProgramKeeper() {
    if (!keeping_) return;
    if (fileSystem_.FileExists(target_)) {
      fileSystem_.RemoveFile(kept_);
    } else {
      fileSystem_.RenameFile(kept_, target_);
    }
  }

  // Made once, and only when the program could be deleted now, so that a held program
  // gets no second name that could not be removed either.
  bool Keep() {
    if (keeping_) return true;
    if (!fileSystem_.CouldBeDeletedNow(target_)) return false;
    fileSystem_.RemoveFile(kept_);  // left by an interrupted run, while the program itself is here
    keeping_ = fileSystem_.KeepCopy(target_, kept_);
    return keeping_;
  }

 private:
  fs::FileSystem& fileSystem_;
  const std::string& target_;
  std::string kept_;
  bool keeping_ = false;
};

// The message with each "%s" replaced by the next argument, in order. ('%' is never a
// trail byte of a double-byte character in the ANSI code pages we ship texts for.)
std::string Format(std::string_view format, const std::string& first, const std::string& second = {}) {
  const std::string* arguments[] = {&first, &second};
  std::string text;
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format.substr(at, 2) == "%s" && next < std::size(arguments)) {
      text += *arguments[next++];
      ++at;
    } else {
      text += format[at];
    }
  }
  return text;
}

// Asks while `step` fails; true when it succeeded or the user answered Ignore.
template <typename Step>
bool RetryWhileFailing(TInstallPrompt& prompt, fs::FileSystem& fileSystem, const char* format, const std::string& path,
                       Step step) {
  while (!step()) {
    switch (prompt.AskAbortRetryIgnore(Format(format, path, fileSystem.LastErrorText()))) {
      case TPromptAnswer::kAbort:
        return false;
      case TPromptAnswer::kIgnore:
        return true;
      case TPromptAnswer::kRetry:
        break;
    }
  }
  return true;
}

}  // namespace

bool TInstallation::ExtractAndReplace() {
  const PackageCleanup cleanup(FFileSystem, FFiles);
  {
    Unzipper unzipper(FFileSystem);
    unzipper.OnArchiveItemProgress = [this](const std::string& itemName, std::uint8_t progress, bool& abort) {
      ArchiveItemProgress(itemName, progress, abort);
    };
    unzipper.OnItemFinished = [this](const std::string& itemName, const std::string& file) {
      ItemFinished(itemName, file);
    };
    unzipper.OnArchiveProgress = [this](std::uint8_t progress, bool& abort) { ArchiveProgress(progress, abort); };
    if (FHashProgram)
      unzipper.OnItemHashed = [this](const std::string&, const std::string& sha256) { FHashedEntry = sha256; };
    try {
      unzipper.SetFileName(FFiles.FPackageFile, FPackageSha256);
      unzipper.SetBaseDirectory(FFiles.FInstallDir);
      unzipper.SetStandIn(FFiles.FTargetExe, FFiles.NewProgram());
      FPrompt.SetStatusText(FTexts.installing);
      unzipper.ExtractFiles(zip::kProgramMask);
    } catch (const EAbBadStream&) {
      FPrompt.ShowError(FTexts.unzipFailed);
    }
  }

  if (FExtractedFile.empty() || !FFileSystem.FileExists(FExtractedFile)) {
    FPrompt.ShowError(Format(FTexts.missingTarget, FFiles.FTargetExe));
    return false;
  }
  return PutExtractedInPlace();
}

bool TInstallation::ReplaceWithRebuilt(const std::string& rebuiltFile) {
  const PackageCleanup cleanup(FFileSystem, FFiles);
  FPrompt.SetStatusText(FTexts.installing);
  if (!FFileSystem.MoveReplacing(rebuiltFile, FFiles.NewProgram())) {
    FFileSystem.RemoveFile(rebuiltFile);
    FPrompt.ShowError(Format(FTexts.missingTarget, FFiles.FTargetExe));
    return false;
  }
  FExtractedFile = FFiles.NewProgram();
  return PutExtractedInPlace();
}

bool TInstallation::PutExtractedInPlace() {
  const bool replaced = ReplaceTarget();
  // While a folder stands where the program goes, the new one can never be put in place:
  // nothing of it stays, whatever the user answered.
  if (FFileSystem.DirectoryExists(FFiles.FTargetExe)) FFileSystem.RemoveFile(FExtractedFile);
  return replaced;
}

bool TInstallation::ReplaceTarget() {
  const std::string& target = FFiles.FTargetExe;
  OldProgramKeeper oldProgram(FFileSystem, FFiles);
  // The program is our own file: a read-only mark (set by hand, or carried over by an
  // earlier launcher from a package made on Unix) must not block every update.
  const auto removeOld = [&] {
    return FFileSystem.ClearReadOnly(target) && oldProgram.Keep() && FFileSystem.RemoveFile(target);
  };
  if (FFileSystem.FileExists(target) &&
      !RetryWhileFailing(FPrompt, FFileSystem, FTexts.deleteFailed, target, removeOld)) {
    return false;
  }
  return RetryWhileFailing(FPrompt, FFileSystem, FTexts.renameFailed, target,
                           [&] { return FProgramReplaced = FFileSystem.RenameFile(FExtractedFile, target); });
}

// The entry that reports progress is the candidate; it is recorded once it is finished.
void TInstallation::ArchiveItemProgress(const std::string&, std::uint8_t, bool& Abort) {
  FItemReported = true;
  Abort = false;
}

void TInstallation::ItemFinished(const std::string&, const std::string& File) {
  if (FItemReported) {
    FExtractedFile = File;
    FProgramSha256 = File.empty() ? "" : FHashedEntry;
  }
  FHashedEntry.clear();
  FItemReported = false;
}

void TInstallation::ArchiveProgress(std::uint8_t, bool& Abort) { Abort = false; }

}  // namespace corva
