// Hand-over to the UI thread on Windows: each call is posted to a message-only window of
// the UI thread, and the worker waits on an event that the window sets once the call has
// run. Posted messages are dispatched whenever that thread's message loop turns, also
// inside MessageBox and other modal loops. (A cross-thread SendMessage would do the same,
// but costs about a millisecond per call under Wine, and the download makes one per block.)

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/thread.h"
#include "platform/win/handles.h"
#include "platform/win/system_error.h"

namespace corva {
namespace {

constexpr UINT kRunCallMessage = WM_APP + 0x3A1;
constexpr wchar_t kWindowClass[] = L"CorvaSynchronizeWindow";

// Created on the UI thread at the first start and never destroyed: the process may end
// while a worker waits for its call, and that worker must keep waiting until it does.
HWND synchronizeWindow = nullptr;

struct PendingCall {
  const std::function<void()>* call;
  HANDLE done;
};

LRESULT CALLBACK SynchronizeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunCallMessage) {
    const auto* pending = reinterpret_cast<const PendingCall*>(lParam);
    (*pending->call)();
    if (pending->done) ::SetEvent(pending->done);
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateSynchronizeWindow() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = SynchronizeWindowProc;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);
  return ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
}

struct ThreadStart {
  void (*entry)(void*);
  void* argument;
};

DWORD WINAPI RunThreadStart(void* parameter) {
  const ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.entry(start.argument);
  return 0;
}

}  // namespace

namespace detail {

void PrepareUiThread() {
  if (synchronizeWindow != nullptr) return;
  synchronizeWindow = CreateSynchronizeWindow();
  if (synchronizeWindow == nullptr)
    throw win::SystemError("synchronize window", ::GetLastError());
}

void RunOnUiThread(const std::function<void()>& call) {
  // One auto-reset event per worker thread, made at its first call: a download makes a
  // call per block.
  thread_local const win::UniqueHandle done(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  PendingCall pending{&call, done.get()};
  if (done && ::PostMessageW(synchronizeWindow, kRunCallMessage, 0, reinterpret_cast<LPARAM>(&pending))) {
    ::WaitForSingleObject(done.get(), INFINITE);
    return;
  }
  // Not posted: the call runs inside SendMessage, and the event must stay unsignalled.
  pending.done = nullptr;
  ::SendMessageW(synchronizeWindow, kRunCallMessage, 0, reinterpret_cast<LPARAM>(&pending));
}

void StartDetachedThread(void (*entry)(void*), void* argument) {
  auto* start = new ThreadStart{entry, argument};
  const win::UniqueHandle thread(::CreateThread(nullptr, 0, RunThreadStart, start, 0, nullptr));
  if (!thread) {
    const DWORD error = ::GetLastError();
    delete start;
    throw win::SystemError("CreateThread", error);
  }
}

}  // namespace detail

// The work and the event it sets once it has run, shared by the waiters and the thread:
// whichever lets go last frees it.
struct TTimedWork::TJob {
  std::function<void()> work;
  win::UniqueHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool started = false;

  static void Run(void* parameter) {
    const std::unique_ptr<std::shared_ptr<TJob>> job(static_cast<std::shared_ptr<TJob>*>(parameter));
    (*job)->work();
    ::SetEvent((*job)->done.get());
  }
};

// Not make_shared, which links the library's shared_ptr object (docs/ARCHITECTURE.md, "Size").
TTimedWork::TTimedWork(std::function<void()> work) : FJob(new TJob{std::move(work)}) {
  if (!FJob->done) return;
  auto* parameter = new std::shared_ptr<TJob>(FJob);
  try {
    detail::StartDetachedThread(TJob::Run, parameter);
    FJob->started = true;
  } catch (...) {
    delete parameter;
  }
}

bool TTimedWork::EndedWithin(std::chrono::milliseconds limit) const {
  return FJob->started && ::WaitForSingleObject(FJob->done.get(), static_cast<DWORD>(std::max<std::int64_t>(
                                                                      limit.count(), 0))) == WAIT_OBJECT_0;
}

}  // namespace corva
