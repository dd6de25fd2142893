#include "window/launch_browser.h"

#include <windows.h>

#include <shellapi.h>

#include "launcher/config.h"
#include "launcher/texts.h"
#include "platform/file_ops.h"
#include "platform/server_url.h"
#include "platform/win/shell_folder.h"
#include "platform/win/shell_link.h"
#include "window/frm_main.h"

namespace corva {

namespace {

constexpr char kDesktopFolderValue[] = "Desktop";
constexpr char kShortcutExtension[] = ".lnk";

}  // namespace

std::string GetLaunchParameters() { return NormalizeServerUrl(GetConfigValue("ServerUrl")); }

void TFrmMain::LaunchBrowser() {
  if (!fs::FileExists(FTargetExe)) return;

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
