// Program entry: read the embedded configuration and the machine policy over it, then
// either run the update window or open the error page. The command line is not read. The log (platform/log_file.h) gets
// the start, what the window decides, and the end.

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "launcher/config.h"
#include "launcher/single_instance.h"
#include "launcher/version.h"
#include "platform/ansi_text.h"
#include "platform/config/settings_log.h"
#include "platform/failure_log.h"
#include "platform/log_file.h"
#include "platform/win/ansi.h"
#include "platform/win/handles.h"
#include "platform/win/log_system.h"
#include "platform/win/machine_policy_reader.h"
#include "platform/win/system_dlls.h"
#include "window/error_page.h"
#include "window/frm_main.h"
#include "window/texts.h"

namespace {

corva::TLog OpenLog() {
  return corva::TLog(corva::fs::Native(), corva::win::LogRoot(), corva::win::LogFolders(), corva::win::LocalTimeNow,
                     corva::win::CurrentProcessId());
}

// The policies by name only: a value may be one no log should hold.
void LogStart(corva::TLog& log, const corva::TSettings& settings, const corva::TMachinePolicy& policy) {
  corva::TLogEvent start("start");
  start.Add("version", CORVA_VERSION_TEXT).Add("program", corva::win::WideToUtf8(corva::OwnProgramPath()));
  corva::AddSettingsToLog(start, settings);
  start.Add("policies", corva::AppliedPolicyNames(policy));
  log.Write(start);
  for (const corva::TIgnoredPolicy& ignored : policy.ignored)
    log.Write(corva::TLogEvent("policy-ignored")
                  .Add("name", ignored.name)
                  .Add("reason", corva::IgnoredPolicyWord(ignored.reason)));
}

void RunUpdateWindow(corva::TSettings settings, corva::TLog& log) {
  corva::win::ComApartmentScope com;
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  corva::TFrmMain FrmMain(std::move(settings), log);
  FrmMain.FormCreate();
  FrmMain.Show();
  MSG message;
  while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (::IsDialogMessageA(FrmMain.Handle(), &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace

// An error that escapes everything ends the program at once: there is no console to print
// the demangled name of its type on, and the demangler would add some 45 KiB.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  corva::win::LoadSystemDllsFromSystem32Only();
  corva::TLog log = OpenLog();
  UINT exitCode = 0;
  try {
    corva::TSettings settings = corva::LoadEmbeddedConfig();
    const corva::TMachinePolicy policy = corva::win::ReadMachinePolicy();
    settings.SetOverrides(policy.overrides);
    LogStart(log, settings, policy);
    if (settings.GetConfigValue(corva::setting::kUpdateUrl).empty()) {
      log.Write(corva::TLogEvent("error-page").Add("reason", "no-update-url"));
      corva::OpenErrorPage(settings);
    } else {
      const corva::TSingleInstance instance;
      if (instance.IsFirst()) {
        RunUpdateWindow(std::move(settings), log);
      } else {
        log.Write(corva::TLogEvent("already-running"));
        corva::BringRunningLauncherToFront();
      }
    }
  } catch (const std::exception& error) {
    const std::string text = corva::AnsiToUtf8(error.what());
    log.Write(corva::FailureEvent(corva::TFailure(corva::TFailureKind::kUnexpected, text), {}, {}, text));
    ::MessageBoxA(nullptr, error.what(), corva::texts::kAppTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    exitCode = 1;
  }
  log.Write(corva::TLogEvent("end").Add("exit", static_cast<long long>(exitCode)).Add("log-us", log.Cost().count()));
  // A download worker that is still running stops where it stands: the process does not
  // wait for it, and nothing may run behind its back once the window is gone.
  ::ExitProcess(exitCode);
}
