#include "window/client_launch.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/file_system.h"
#include "platform/server_url.h"
#include "platform/win/shell_folder.h"
#include "platform/win/shell_link.h"
#include "platform/win/system_error.h"
#include "window/texts.h"

namespace corva {
namespace {

constexpr char kDesktopFolderValue[] = "Desktop";
constexpr char kShortcutExtension[] = ".lnk";

// The shortcut starts the client without a server URL. It is a convenience: when it cannot
// be written (no desktop folder, no shell link object, a failed save) the client still
// starts, and no stray .lnk lands in the current folder. Answers the shortcut's path, or
// "" when none was written.
std::string WriteDesktopShortcut(const std::string& targetExe, const TSettings& settings) {
  const std::string desktop = win::GetShellFolder(kDesktopFolderValue);
  if (desktop.empty()) return {};
  std::string shortcutName = settings.GetConfigValue(setting::kShortcutsName);
  if (shortcutName.empty()) shortcutName = texts::kDefaultShortcutName;
  const std::string shortcut = desktop + shortcutName + kShortcutExtension;
  try {
    win::CreateShortcut(targetExe, "", shortcut, texts::kShortcutDescription);
  } catch (const win::SystemError&) {
    return {};
  }
  return shortcut;
}

}  // namespace

std::string GetLaunchParameters(const TSettings& settings) {
  return NormalizeServerUrl(settings.GetConfigValue(setting::kServerUrl));
}

TClientLaunch LaunchBrowser(const std::string& targetExe, const TSettings& settings) {
  TClientLaunch launch;
  if (!fs::Native().FileExists(targetExe)) return launch;
  launch.programFound = true;

  launch.shortcut = WriteDesktopShortcut(targetExe, settings);

  // The client inherits our current folder; the parameters go as they are, unquoted.
  const std::string parameters = GetLaunchParameters(settings);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteA(nullptr, nullptr, targetExe.c_str(), parameters.c_str(), nullptr, SW_SHOW));
  // Above 32 is success; at most 32 is the error's code.
  launch.started = result > 32;
  if (!launch.started) launch.systemCode = ::GetLastError();
  return launch;
}

}  // namespace corva
