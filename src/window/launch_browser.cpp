#include "window/launch_browser.h"

#include <windows.h>

#include <shellapi.h>

#include "launcher/config.h"
#include "launcher/texts.h"
#include "platform/server_url.h"
#include "platform/win/shell_folder.h"
#include "platform/win/shell_link.h"
#include "window/frm_main.h"

namespace corva {

namespace {

constexpr char kDesktopFolderValue[] = "Desktop";
constexpr char kShortcutExtension[] = ".lnk";

bool FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::string GetLaunchParameters() { return NormalizeServerUrl(GetConfigValue("ServerUrl")); }

void TFrmMain::LaunchBrowser() {
  if (!FileExists(FTargetExe)) return;

  std::string shortcutName = GetConfigValue("shortcutsName");
  if (shortcutName.empty()) shortcutName = texts::kDefaultShortcutName;
  // Without a desktop folder this is a bare file name; the save is tried all the same.
  const std::string linkPath = win::GetShellFolder(kDesktopFolderValue) + shortcutName + kShortcutExtension;
  // The shortcut starts the client without a server URL. A failure to get the shell link
  // object propagates: the client is then not started.
  win::CreateShortcut(FTargetExe, "", linkPath, texts::kShortcutDescription);

  // The client inherits our current folder; the parameters go as they are, unquoted.
  const std::string parameters = GetLaunchParameters();
  ::ShellExecuteA(nullptr, nullptr, FTargetExe.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace corva
