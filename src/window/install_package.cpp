// Installation: extract the package's ".exe" entries into the install folder and put the
// last one reported in place of the installed program.

#include <cstdio>
#include <string>
#include <string_view>

#include "launcher/texts.h"
#include "platform/zip/unzipper.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"
#include "platform/zip/zip_errors.h"
#include "platform/zip/zip_names.h"
#include "window/frm_main.h"

namespace corva {
namespace {

constexpr std::string_view kTargetName = "Trevalion.exe";

// Deletes the temporary download file and then the package on every way out, whatever
// the deletions answer.
class PackageCleanup {
 public:
  PackageCleanup(const std::string& tempFile, const std::string& packageFile)
      : tempFile_(tempFile), packageFile_(packageFile) {}
  PackageCleanup(const PackageCleanup&) = delete;
  PackageCleanup& operator=(const PackageCleanup&) = delete;
  ~PackageCleanup() {
    ::DeleteFileA(tempFile_.c_str());
    ::DeleteFileA(packageFile_.c_str());
  }

 private:
  const std::string& tempFile_;
  const std::string& packageFile_;
};

// A path names an existing file when a directory entry of that name is found and is not
// a folder.
bool FileExists(const std::string& path) {
  WIN32_FIND_DATAA found{};
  const win::UniqueFindHandle find(::FindFirstFileA(path.c_str(), &found));
  return find.valid() && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string Format(const char* format, const std::string& first, const std::string& second = {}) {
  const int length = std::snprintf(nullptr, 0, format, first.c_str(), second.c_str());
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, first.c_str(), second.c_str());
  return text;
}

bool IsTargetName(std::string_view bareName) {
  if (bareName.size() != kTargetName.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < bareName.size(); ++i) {
    if (lower(bareName[i]) != lower(kTargetName[i])) return false;
  }
  return true;
}

constexpr UINT kRetryPromptButtons = MB_ABORTRETRYIGNORE | MB_DEFBUTTON1;

}  // namespace

bool TFrmMain::InstallPackage() {
  SetStatusText(texts::kStatusInstallBegin);
  SetCancelEnabled(false);
  return ExtractAndReplace();
}

bool TFrmMain::ExtractAndReplace() {
  const PackageCleanup cleanup(FTempFile, FPackageFile);
  {
    Unzipper unzipper;
    unzipper.OnArchiveItemProgress = [this](const std::string& itemName, std::uint8_t progress, bool& abort) {
      ArchiveItemProgress(itemName, progress, abort);
    };
    unzipper.OnArchiveProgress = [this](std::uint8_t progress, bool& abort) { ArchiveProgress(progress, abort); };
    try {
      unzipper.SetFileName(FPackageFile);
      unzipper.SetBaseDirectory(FInstallDir);
      SetStatusText(texts::kStatusInstalling);
      unzipper.ExtractFiles("*.exe");
    } catch (const EAbBadStream&) {
      ShowMessage(texts::kMsgUnzipFailed, texts::kCaptionError, MB_OK);
    }
  }

  if (FExtractedFile.empty() || !FileExists(FExtractedFile)) {
    ShowMessage(Format(texts::kFmtMissingTarget, FTargetExe), texts::kCaptionError, MB_OK);
    return false;
  }
  // The extraction wrote the new program over the target itself: it is already in place.
  if (IsTargetName(zip::BareName(FExtractedFile))) return true;

  if (FileExists(FTargetExe)) {
    while (!::DeleteFileA(FTargetExe.c_str())) {
      const DWORD error = ::GetLastError();
      const int answer = ShowMessage(Format(texts::kFmtDeleteFailed, FTargetExe, win::SystemErrorText(error)),
                                     texts::kCaptionError, kRetryPromptButtons);
      if (answer == IDABORT) return false;
      if (answer == IDIGNORE) break;
    }
  }
  while (!::MoveFileA(FExtractedFile.c_str(), FTargetExe.c_str())) {
    const DWORD error = ::GetLastError();
    const int answer = ShowMessage(Format(texts::kFmtRenameFailed, FTargetExe, win::SystemErrorText(error)),
                                   texts::kCaptionError, kRetryPromptButtons);
    if (answer == IDABORT) return false;
    if (answer == IDIGNORE) break;
  }
  return true;
}

void TFrmMain::ArchiveItemProgress(const std::string& ItemName, std::uint8_t, bool& Abort) {
  FExtractedFile = FInstallDir + std::string(zip::BareName(ItemName));
  Abort = false;
}

void TFrmMain::ArchiveProgress(std::uint8_t, bool& Abort) { Abort = false; }

}  // namespace corva
