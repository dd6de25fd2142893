// The install location: drive choice, folder paths and the folder's creation.

#include "window/install_location.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/drive_choice.h"
#include "platform/file_system.h"
#include "platform/install_folder_access.h"
#include "platform/win/folder_security.h"
#include "platform/win/shell_folder.h"

namespace corva {
namespace {

// Both buffers hold 105 characters: all 26 roots of four bytes and the final zero.
constexpr UINT kPathBufferSize = 105;

std::string ReadSystemDriveRoot() {
  char buffer[kPathBufferSize] = {};
  const UINT length = ::GetSystemDirectoryA(buffer, kPathBufferSize);
  // 0: unreadable; kPathBufferSize or more: the path did not fit and the buffer is not filled.
  if (length == 0 || length >= kPathBufferSize) return std::string(kFallbackSystemRoot);
  return SystemDriveRoot(std::string_view(buffer, length));
}

std::vector<DriveEntry> ReadDrives() {
  char buffer[kPathBufferSize] = {};
  ::GetLogicalDriveStringsA(kPathBufferSize, buffer);
  std::vector<DriveEntry> drives;
  for (std::string& root : SplitDriveStrings(buffer, sizeof buffer)) {
    const auto type = static_cast<DriveType>(::GetDriveTypeA(root.c_str()));
    drives.push_back({std::move(root), type});
  }
  return drives;
}

// The parent part: everything up to and including the last backslash or colon.
std::size_t ParentPartLength(const std::string& path) { return AfterLastSeparator(path, "\\:"); }

// Parents first; a root, a short path and an existing folder count as present.
bool CreateDirectoryChain(fs::FileSystem& fileSystem, std::string dir) {
  if (EndsWithBackslash(dir)) dir.pop_back();
  if (dir.size() < 3 || fileSystem.DirectoryExists(dir)) return true;
  const std::string parent = dir.substr(0, ParentPartLength(dir));
  if (parent == dir) return true;
  return CreateDirectoryChain(fileSystem, parent) && fileSystem.CreateFolder(dir);
}

}  // namespace

bool EnsureDirectory(const std::string& dir) {
  fs::FileSystem& fileSystem = fs::Native();
  if (fileSystem.DirectoryExists(dir)) return true;
  if (fileSystem.CreateFolder(dir)) return true;
  return CreateDirectoryChain(fileSystem, dir);
}

bool EnsureProtectedFolder(const std::string& root, std::string_view subdir) {
  const std::string userSid = win::CurrentUserSid();
  // Without the user's SID no list can name them: the folder as it was always made.
  if (userSid.empty()) return EnsureDirectory(root + std::string(subdir));
  const std::string sddl = InstallFolderSddl(userSid);
  fs::FileSystem& fileSystem = fs::Native();
  std::string dir = root;
  while (!subdir.empty()) {
    const std::size_t end = subdir.find('\\');
    const std::size_t level = end == std::string_view::npos ? subdir.size() : end + 1;
    dir += subdir.substr(0, level);
    subdir.remove_prefix(level);
    if (fileSystem.DirectoryExists(dir)) {
      win::ProtectOwnedFolder(dir, userSid, sddl);
    } else if (!win::CreateFolderWithSecurity(dir, sddl) && !fileSystem.DirectoryExists(dir)) {
      return false;  // a launcher of another session may have made it meanwhile
    }
  }
  return true;
}

std::string PrepareInstallFolder(InstallScope scope) {
  if (scope == InstallScope::kUser) {
    const std::string localAppData = win::LocalAppDataFolder();
    if (!localAppData.empty()) {
      EnsureDirectory(localAppData + kInstallSubdir);
      return localAppData + kInstallSubdir;
    }
  }
  const std::string root = ChooseInstallDrive();
  EnsureProtectedFolder(root, kInstallSubdir);
  return root + kInstallSubdir;
}

std::string ChooseInstallDrive() { return ChooseDrive(ReadSystemDriveRoot(), ReadDrives()); }

TProgramTrust JudgeInstallFolder(const TInstallFiles& files) {
  const std::string& dir = files.FInstallDir;
  std::string_view subdir = kInstallSubdir;
  std::vector<std::optional<TObjectSecurity>> objects;
  if (dir.size() > subdir.size() && dir.ends_with(subdir)) {
    std::string level = dir.substr(0, dir.size() - subdir.size());
    for (std::size_t end = subdir.find('\\'); end != std::string_view::npos; end = subdir.find('\\')) {
      level += subdir.substr(0, end);
      objects.push_back(win::ReadObjectSecurity(level));
      level += '\\';
      subdir.remove_prefix(end + 1);
    }
  } else {
    objects.push_back(std::nullopt);  // not a folder this launcher makes: nothing vouches for it
  }
  if (fs::Native().FileExists(files.FTargetExe)) objects.push_back(win::ReadObjectSecurity(files.FTargetExe));
  return JudgeProgramTrust(win::CurrentUserSid(), win::ReadVolumeKind(dir), objects);
}

}  // namespace corva
