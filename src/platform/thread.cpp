#include "platform/thread.h"

namespace corva {
namespace {

std::atomic<std::size_t> runningThreads{0};

}  // namespace

std::size_t RunningThreadCount() { return runningThreads.load(); }

void TThread::Start() {
  detail::PrepareUiThread();
  runningThreads.fetch_add(1);
  try {
    detail::StartDetachedThread(&TThread::Run, this);
  } catch (...) {
    runningThreads.fetch_sub(1);
    throw;
  }
}

void TThread::Run(void* argument) {
  auto* thread = static_cast<TThread*>(argument);
  try {
    thread->Execute();
  } catch (...) {
    // The thread ends with its error: nobody waits for it to report one.
  }
  if (thread->FreeOnTerminate) delete thread;
  runningThreads.fetch_sub(1);
}

void TThread::Synchronize(const std::function<void()>& method) {
  std::exception_ptr error;
  detail::RunOnUiThread([&method, &error] {
    try {
      method();
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

}  // namespace corva
