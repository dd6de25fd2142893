#include "window/client_launch.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/file_system.h"
#include "platform/server_url.h"
#include "platform/win/handles.h"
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

TClientLaunch LaunchBrowser(const std::string& targetExe, const TSettings& settings,
                            std::unique_ptr<fs::HeldFile> program) {
  TClientLaunch launch;
  if (!fs::Native().FileExists(targetExe)) return launch;
  launch.programFound = true;

  launch.shortcut = WriteDesktopShortcut(targetExe, settings);

  // The client inherits our current folder; the parameters go as they are, unquoted. The
  // call returns once the process exists (no asynchronous start), so what `program` holds
  // is what the system maps; only then is it let go.
  const std::string parameters = GetLaunchParameters(settings);
  SHELLEXECUTEINFOA execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpFile = targetExe.c_str();
  execute.lpParameters = parameters.c_str();
  execute.nShow = SW_SHOW;
  launch.started = ::ShellExecuteExA(&execute) != FALSE;
  if (!launch.started) launch.systemCode = ::GetLastError();
  const win::UniqueHandle process(execute.hProcess);
  program.reset();
  return launch;
}

}  // namespace corva
