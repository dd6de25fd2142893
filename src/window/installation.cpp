// Installation: extract the package's ".exe" entries into the install folder and put the
// last one reported in place of the installed program.

#include "window/installation.h"

#include <windows.h>

#include <cstdio>

#include "platform/ascii.h"
#include "platform/file_ops.h"
#include "platform/win/system_error.h"
#include "platform/zip/unzipper.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"
#include "window/install_location.h"
#include "window/texts.h"

namespace corva {
namespace {

// Deletes the temporary download file and then the package on every way out, whatever
// the deletions answer.
class PackageCleanup {
 public:
  explicit PackageCleanup(const TInstallFiles& files) : files_(files) {}
  PackageCleanup(const PackageCleanup&) = delete;
  PackageCleanup& operator=(const PackageCleanup&) = delete;
  ~PackageCleanup() {
    fs::RemoveFile(files_.FTempFile);
    fs::RemoveFile(files_.FPackageFile);
  }

 private:
  const TInstallFiles& files_;
};

std::string Format(const char* format, const std::string& first, const std::string& second = {}) {
  const int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, first.c_str(), second.c_str());
  return text;
}

// Asks while `step` fails; true when it succeeded or the user answered Ignore.
template <typename Step>
bool RetryWhileFailing(TInstallPrompt& prompt, const char* format, const std::string& path, Step step) {
  while (!step()) {
    const DWORD error = ::GetLastError();
    switch (prompt.AskAbortRetryIgnore(Format(format, path, win::SystemErrorText(error)))) {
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
  const PackageCleanup cleanup(FFiles);
  {
    Unzipper unzipper;
    unzipper.OnArchiveItemProgress = [this](const std::string& itemName, std::uint8_t progress, bool& abort) {
      ArchiveItemProgress(itemName, progress, abort);
    };
    unzipper.OnArchiveProgress = [this](std::uint8_t progress, bool& abort) { ArchiveProgress(progress, abort); };
    try {
      unzipper.SetFileName(FFiles.FPackageFile);
      unzipper.SetBaseDirectory(FFiles.FInstallDir);
      FPrompt.SetStatusText(texts::kStatusInstalling);
      unzipper.ExtractFiles("*.exe");
    } catch (const EAbBadStream&) {
      FPrompt.ShowError(texts::kMsgUnzipFailed);
    }
  }

  if (FExtractedFile.empty() || !fs::FileExists(FExtractedFile)) {
    FPrompt.ShowError(Format(texts::kFmtMissingTarget, FFiles.FTargetExe));
    return false;
  }
  // The extraction wrote the new program over the target itself: it is already in place.
  if (EqualsIgnoringAsciiCase(zip::BareName(FExtractedFile), kTargetExeName)) return true;

  const std::string& target = FFiles.FTargetExe;
  if (fs::FileExists(target) &&
      !RetryWhileFailing(FPrompt, texts::kFmtDeleteFailed, target, [&] { return fs::RemoveFile(target); }))
    return false;
  return RetryWhileFailing(FPrompt, texts::kFmtRenameFailed, target,
                           [&] { return ::MoveFileA(FExtractedFile.c_str(), target.c_str()) != FALSE; });
}

void TInstallation::ArchiveItemProgress(const std::string& ItemName, std::uint8_t, bool& Abort) {
  FExtractedFile = FFiles.FInstallDir + std::string(zip::BareName(ItemName));
  Abort = false;
}

void TInstallation::ArchiveProgress(std::uint8_t, bool& Abort) { Abort = false; }

}  // namespace corva
