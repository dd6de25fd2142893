#include "launcher/single_instance.h"

#include <windows.h>

#include "window/frm_main.h"

namespace corva {
namespace {

// "Local\": the namespace of the user's session.
constexpr char kMutexName[] = "Local\\CorvaTrevalionLauncher";
constexpr int kWindowWaitSteps = 40;
constexpr DWORD kWindowWaitStep = 50;  // ms; at most two seconds in all

}  // namespace

TSingleInstance::TSingleInstance() : FMutex(::CreateMutexA(nullptr, FALSE, kMutexName)) {
  // A mutex that cannot be made at all does not stop the update.
  FIsFirst = !(FMutex && ::GetLastError() == ERROR_ALREADY_EXISTS);
}

void BringRunningLauncherToFront() {
  for (int step = 0; step < kWindowWaitSteps; ++step) {
    if (const HWND window = TFrmMain::FindRunning()) {
      if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
      ::SetForegroundWindow(window);
      return;
    }
    ::Sleep(kWindowWaitStep);
  }
}

}  // namespace corva
