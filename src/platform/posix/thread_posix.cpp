// Hand-over to the UI thread on the host: a queue that PumpSynchronizeUntil empties. The
// mutex and the two condition variables are the hand-over itself; the calls run without them.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/thread.h"

namespace corva {
namespace {

struct PendingCall {
  const std::function<void()>* call;
  bool done = false;
};

constexpr std::chrono::milliseconds kPollInterval{5};

std::mutex queueMutex;
std::condition_variable queueChanged;  // the UI thread waits here for calls
std::condition_variable callsDone;     // workers wait here for their call to have run
std::deque<PendingCall*> pendingCalls;

}  // namespace

namespace detail {

void PrepareUiThread() {}

void StartDetachedThread(void (*entry)(void*), void* argument) { std::thread(entry, argument).detach(); }

// Each side wakes the other after letting go of the mutex, so the woken thread does not
// block on it again: a download makes one hand-over per block.
void RunOnUiThread(const std::function<void()>& call) {
  PendingCall pending{&call};
  {
    std::lock_guard lock(queueMutex);
    pendingCalls.push_back(&pending);
  }
  queueChanged.notify_one();
  std::unique_lock lock(queueMutex);
  callsDone.wait(lock, [&pending] { return pending.done; });
}

}  // namespace detail

struct TTimedWork::TJob {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool started = false;
};

TTimedWork::TTimedWork(std::function<void()> work) : FJob(std::make_shared<TJob>()) {
  FJob->work = std::move(work);
  try {
    std::thread([job = FJob] {
      job->work();
      {
        std::lock_guard lock(job->mutex);
        job->done = true;
      }
      job->ended.notify_all();
    }).detach();
    FJob->started = true;
  } catch (const std::system_error&) {
  }
}

bool TTimedWork::EndedWithin(std::chrono::milliseconds limit) const {
  std::unique_lock lock(FJob->mutex);
  return FJob->started && FJob->ended.wait_for(lock, limit, [this] { return FJob->done; });
}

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
      lock.unlock();
      callsDone.notify_all();
      lock.lock();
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
