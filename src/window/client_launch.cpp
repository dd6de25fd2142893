#include "window/client_launch.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/file_ops.h"
#include "platform/server_url.h"
#include "platform/win/shell_folder.h"
#include "platform/win/shell_link.h"
#include "window/texts.h"

namespace corva {
namespace {

constexpr char kDesktopFolderValue[] = "Desktop";
constexpr char kShortcutExtension[] = ".lnk";

}  // namespace

std::string GetLaunchParameters(const TSettings& settings) {
  return NormalizeServerUrl(settings.GetConfigValue("ServerUrl"));
}

void LaunchBrowser(const std::string& targetExe, const TSettings& settings) {
  if (!fs::FileExists(targetExe)) return;

  std::string shortcutName = settings.GetConfigValue("shortcutsName");
  if (shortcutName.empty()) shortcutName = texts::kDefaultShortcutName;
  // Without a desktop folder this is a bare file name; the save is tried all the same.
  const std::string linkPath = win::GetShellFolder(kDesktopFolderValue) + shortcutName + kShortcutExtension;
  // The shortcut starts the client without a server URL.
  win::CreateShortcut(targetExe, "", linkPath, texts::kShortcutDescription);

  // The client inherits our current folder; the parameters go as they are, unquoted.
  const std::string parameters = GetLaunchParameters(settings);
  ::ShellExecuteA(nullptr, nullptr, targetExe.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace corva
