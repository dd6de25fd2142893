// Program entry: read the embedded configuration, then either run the update window or
// open the error page. The command line is not read.

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <exception>
#include <utility>

#include "launcher/config.h"
#include "launcher/single_instance.h"
#include "platform/win/handles.h"
#include "platform/win/system_dlls.h"
#include "window/error_page.h"
#include "window/frm_main.h"
#include "window/texts.h"

namespace {

void RunUpdateWindow(corva::TSettings settings) {
  corva::win::ComApartmentScope com;
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  corva::TFrmMain FrmMain(std::move(settings));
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
  UINT exitCode = 0;
  try {
    corva::TSettings settings = corva::LoadEmbeddedConfig();
    if (settings.GetConfigValue(corva::setting::kUpdateUrl).empty()) {
      corva::OpenErrorPage(settings);
    } else {
      const corva::TSingleInstance instance;
      if (instance.IsFirst())
        RunUpdateWindow(std::move(settings));
      else
        corva::BringRunningLauncherToFront();
    }
  } catch (const std::exception& error) {
    ::MessageBoxA(nullptr, error.what(), corva::texts::kAppTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    exitCode = 1;
  }
  // A download worker that is still running stops where it stands: the process does not
  // wait for it, and nothing may run behind its back once the window is gone.
  ::ExitProcess(exitCode);
}
