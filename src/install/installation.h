#pragma once

// The installation: extracts the package's ".exe" entries into the install folder and puts
// the last one reported in place of the installed program, asking Abort / Retry / Ignore
// while a file is locked. The installed program is the old one or the new one on every
// way out: no entry is ever written over it, and the old one is kept aside until the new
// one is in place. It talks to the user only through TInstallPrompt, in the words the
// window gives it (TInstallTexts), so it runs with the window's status text and message
// boxes, or with a scripted prompt in tests. Every file
// operation goes through the file system it is given, so it runs on the host as well.
// UI thread.

#include <cstdint>
#include <string>

#include "platform/file_system.h"
#include "install/install_files.h"

namespace corva {

enum class TPromptAnswer { kAbort, kRetry, kIgnore };

// What the installation says, in the user's language. In the formats each "%s" takes the
// next argument: the file, then (deletion and rename) the system's reason.
struct TInstallTexts {
  const char* installing;     // the status while the package is extracted
  const char* unzipFailed;    // the package cannot be read as an archive
  const char* missingTarget;  // "%s": no program came out of the package
  const char* deleteFailed;   // "%s %s": the old program cannot be deleted
  const char* renameFailed;   // "%s %s": the new program cannot take the program's name
};

class TInstallPrompt {
 public:
  virtual ~TInstallPrompt() = default;
  virtual void SetStatusText(const std::string& text) = 0;
  // An error box with an OK button; returns once it is dismissed.
  virtual void ShowError(const std::string& text) = 0;
  // An error box with Abort, Retry and Ignore, Abort the default.
  virtual TPromptAnswer AskAbortRetryIgnore(const std::string& text) = 0;
};

class TInstallation {
 public:
  // `packageSha256`, when not empty, is the package's expected digest in hex digits.
  TInstallation(TInstallFiles files, std::string packageSha256, const TInstallTexts& texts, TInstallPrompt& prompt,
                fs::FileSystem& fileSystem = fs::Native())
      : FFiles(std::move(files)),
        FPackageSha256(std::move(packageSha256)),
        FTexts(texts),
        FPrompt(prompt),
        FFileSystem(fileSystem) {}

  // True when the new program is in place, or the user answered Ignore to the rename
  // prompt (the old program then stays); false once the user has been told why not. A
  // package that cannot be read as an archive (other than an empty one), whose entries
  // overlap, or whose digest differs from the expected one propagates its error. The
  // temporary download file and the package are deleted on every way out, and so is the
  // new program when a folder stands where it goes.
  bool ExtractAndReplace();

  // A delta update's installation: the program a patch rebuilt (install/program_rebuild.h)
  // takes the stand-in's name (.new), then the installed program's, as an extracted one
  // does. Answers as ExtractAndReplace; the rebuilt file, the temporary download and the
  // package are deleted on every way out.
  bool ReplaceWithRebuilt(const std::string& rebuiltFile);

  // The file holding the entry the extraction reported last, once that entry is complete;
  // "" until then, and again when it failed.
  const std::string& ExtractedFile() const { return FExtractedFile; }
  // Has the extraction hash each program entry as it writes it: where others may change
  // the folder, the window checks the program it starts against ProgramSha256().
  void HashProgramAsWritten() { FHashProgram = true; }
  // With HashProgramAsWritten, the SHA-256 (lower-case hex) of the bytes the extraction
  // wrote for ExtractedFile(); "" otherwise, and for a rebuilt program.
  const std::string& ProgramSha256() const { return FProgramSha256; }
  // True once the new program has taken the installed program's name; false when the old
  // one stayed (Ignore) or nothing was put in place.
  bool ProgramReplaced() const { return FProgramReplaced; }

 private:
  void ArchiveItemProgress(const std::string& ItemName, std::uint8_t Progress, bool& Abort);
  void ItemFinished(const std::string& ItemName, const std::string& File);
  void ArchiveProgress(std::uint8_t Progress, bool& Abort);
  bool PutExtractedInPlace();
  bool ReplaceTarget();

  TInstallFiles FFiles;
  std::string FPackageSha256;
  const TInstallTexts& FTexts;
  TInstallPrompt& FPrompt;
  fs::FileSystem& FFileSystem;
  std::string FExtractedFile;
  std::string FProgramSha256;
  std::string FHashedEntry;  // the digest of the entry that finished last, when hashed
  bool FItemReported = false;  // the entry being extracted has reported progress
  bool FHashProgram = false;
  bool FProgramReplaced = false;
};

}  // namespace corva
