// Program entry: read the embedded configuration, then either run the update window or
// open the error page. The command line is not read.

#include <windows.h>
#include <commctrl.h>

#include <cstdlib>
#include <exception>

#include "launcher/config.h"
#include "launcher/error_page.h"
#include "launcher/texts.h"
#include "platform/win/handles.h"
#include "window/frm_main.h"

namespace {

void RunUpdateWindow() {
  corva::win::ComApartmentScope com;
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);

  corva::TFrmMain FrmMain;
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
  UINT exitCode = 0;
  try {
    corva::LoadEmbeddedConfig();
    if (corva::GetConfigValue("UpdateUrl").empty())
      corva::OpenErrorPage();
    else
      RunUpdateWindow();
  } catch (const std::exception& error) {
    ::MessageBoxA(nullptr, error.what(), corva::texts::kAppTitle, MB_OK | MB_ICONERROR | MB_TASKMODAL);
    exitCode = 1;
  }
  corva::ReleaseConfig();
  // A download worker that is still running stops where it stands: the process does not
  // wait for it, and nothing may run behind its back once the window is gone.
  ::ExitProcess(exitCode);
}
