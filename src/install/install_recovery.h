#pragma once

// What a run that was ended from outside (Task Manager, log-off, power loss) left in the
// install folder, finished or undone before anything else touches the folder.

#include "install/install_files.h"
#include "platform/file_system.h"

namespace corva {

// Puts a program back in place when the installed one is missing: the kept old program,
// or else the complete new one (both were checked before they got their names); the kept
// old program also replaces an installed one that is not whole (program_image.h). Once a
// whole program is in place, the kept and new copies go; the extraction's temporary entry
// files and the package go in any case, and so does the temporary download, unless it is
// kept for continuing: beside a well-formed record (partial_download.h) and no longer than
// the package it is part of; a record without such a download goes as well. Never deletes the only
// copy of a program, touches nothing outside the folder, follows no link (a link where a
// file of the folder goes is left as it is, and a folder that is itself a link, or lies in
// one, is not touched at all) and raises nothing: what it cannot do now it leaves for the
// next start. Every file operation goes through `fileSystem`. The answer says what it did,
// for the log.
struct TRecoveryReport {
  enum class TProgram { kUntouched, kOldPutBack, kNewPutInPlace, kBrokenReplaced };
  bool folderIsLink = false;  // nothing was touched
  TProgram program = TProgram::kUntouched;
  int filesRemoved = 0;  // leftovers deleted: copies, temporary entries, download, package

  bool operator==(const TRecoveryReport&) const = default;
};

TRecoveryReport RecoverInterruptedRun(fs::FileSystem& fileSystem, const TInstallFiles& files);

}  // namespace corva
