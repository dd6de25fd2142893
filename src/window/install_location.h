#pragma once

// The install location: where the client lives (on a chosen drive, or in the user's
// profile, as InstallScope says) and the install folder there (kInstallSubdir); the window
// (TFrmMain::PrepareInstallPaths) puts the folder's files together once per run.

#include <string>
#include <string_view>

#include "install/folder_trust.h"
#include "install/install_files.h"
#include "platform/install_scope.h"

namespace corva {

// The root ("X:\") of the first drive that is neither the system drive nor a CD-ROM or
// removable drive, in drive-letter order; the system drive's root when there is none.
std::string ChooseInstallDrive();

// Makes sure the folder `dir` (ANSI, trailing backslash optional) exists, creating missing
// parents as well. True when it exists afterwards; nothing is reported or raised.
bool EnsureDirectory(const std::string& dir);

// Makes sure `root` + `subdir` exists (`root` ends with a backslash and exists; `subdir` is
// one or more folder names, each ending with a backslash). Each level it creates gets the
// install folder's access list for the current user (InstallFolderSddl); each existing
// level this user owns gets that list once; a level another user owns is used as it is.
// True when the folder exists afterwards; nothing is reported or raised.
bool EnsureProtectedFolder(const std::string& root, std::string_view subdir);

// The install folder for `scope`, ending with a backslash, made when missing: in drive
// scope root of ChooseInstallDrive() + kInstallSubdir with the protected access list; in
// user scope the local application data folder + kInstallSubdir, which keeps the list of
// the user's profile (no other user can reach it). User scope without a local
// application data folder takes the drive's. A folder that cannot be made is left to the
// download, which then fails as for any unwritable folder.
std::string PrepareInstallFolder(InstallScope scope);

// Whether the program in `files` may be taken on an earlier run's word
// (install/folder_trust.h): asks the system for the volume, then the owner and access list
// of each level of kInstallSubdir and of the program when it exists. Ask it once the
// folder is this run's, before its program is looked at.
TProgramTrust JudgeInstallFolder(const TInstallFiles& files);

}  // namespace corva
