// The message pump of programs without a loop of their own (tests, benchmarks). Apart from
// the hand-over so that the launcher, which has its own loop, links none of it.

#include <windows.h>

#include "platform/thread.h"

namespace corva {
namespace {

constexpr DWORD kPollIntervalMs = 5;

}  // namespace

bool PumpSynchronizeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done()) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::MsgWaitForMultipleObjectsEx(0, nullptr, kPollIntervalMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace corva
