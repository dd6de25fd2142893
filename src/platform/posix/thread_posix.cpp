// Hand-over to the UI thread on the host: a queue that PumpSynchronizeUntil empties. The
// mutex and condition variable are the hand-over itself; the calls run without them.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/thread.h"

namespace corva {
namespace {

struct PendingCall {
  const std::function<void()>* call;
  bool done = false;
};

constexpr std::chrono::milliseconds kPollInterval{5};

std::mutex queueMutex;
std::condition_variable queueChanged;
std::deque<PendingCall*> pendingCalls;

}  // namespace

namespace detail {

void PrepareUiThread() {}

void RunOnUiThread(const std::function<void()>& call) {
  PendingCall pending{&call};
  std::unique_lock lock(queueMutex);
  pendingCalls.push_back(&pending);
  queueChanged.notify_all();
  queueChanged.wait(lock, [&pending] { return pending.done; });
}

}  // namespace detail

bool PumpSynchronizeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(queueMutex);
  for (;;) {
    while (!pendingCalls.empty()) {
      PendingCall* pending = pendingCalls.front();
      pendingCalls.pop_front();
      lock.unlock();
      (*pending->call)();
      lock.lock();
      pending->done = true;
      queueChanged.notify_all();
    }
    lock.unlock();
    bool finished = done();
    lock.lock();
    if (finished) return true;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // `done` may turn true without a call (a thread that ends silently): look again soon.
    queueChanged.wait_for(lock, kPollInterval, [] { return !pendingCalls.empty(); });
  }
  lock.unlock();
  return done();
}

}  // namespace corva
