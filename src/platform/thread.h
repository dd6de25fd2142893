#pragma once

// TThread: a worker thread that reaches the UI thread only by Synchronize, the
// synchronous call. The UI thread is the thread that starts the first TThread; it runs
// handed-over calls whenever its message loop turns (on Windows also inside the modal
// loop of a message box), and the worker waits until the call has run.
//
// Errors: an exception escaping Execute ends the thread quietly; one escaping a call
// handed to Synchronize is raised again in the worker when Synchronize returns.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

namespace corva {

class TThread {
 public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  virtual ~TThread() = default;

  // Starts Execute on a new thread; call on the UI thread, once. With FreeOnTerminate set
  // the object deletes itself when Execute has ended, and nobody may touch it after Start.
  // Throws (a std::exception) when no thread can be created.
  void Start();

  // Sets the stop flag; Execute decides whether and when to look at it.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }

  bool FreeOnTerminate = false;

 protected:
  TThread() = default;
  virtual void Execute() = 0;
  // Runs `method` on the UI thread and waits until it has run there.
  void Synchronize(const std::function<void()>& method);

 private:
  static void Run(void* thread);

  std::atomic<bool> FTerminated{false};
};

// Threads started by TThread whose Execute or self-deletion has not yet finished.
std::size_t RunningThreadCount();

// For programs without a message loop of their own (tests, benchmarks): runs the calls
// handed to this (UI) thread until `done` holds or `limit` has passed; returns `done()`.
bool PumpSynchronizeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Work that runs on a thread of its own from its construction on, waited for at most a
// limit at a time: for a system call that has no time limit of its own (a name lookup, the
// proxy question), asked before its answer is needed or at once (RunWithin). A wait that
// gave up, or an object let go, leaves the thread to end by itself, so `work` must own
// everything it touches (hold it in its captures, which go with it) and throw nothing.
class TTimedWork {
 public:
  explicit TTimedWork(std::function<void()> work);
  // True once the work has ended; false when `limit` passed first, or no thread could be
  // made (then it never runs).
  bool EndedWithin(std::chrono::milliseconds limit) const;

 private:
  struct TJob;
  std::shared_ptr<TJob> FJob;
};

// Runs `work` on a thread of its own and waits for it at most `limit`: true when it ended
// in time, false when it did not (or no thread could be made).
inline bool RunWithin(std::function<void()> work, std::chrono::milliseconds limit) {
  return TTimedWork(std::move(work)).EndedWithin(limit);
}

namespace detail {
// Platform part: made ready on the UI thread before the first worker starts, then hands
// `call` (which throws nothing) to the UI thread and returns once it has run.
void PrepareUiThread();
void RunOnUiThread(const std::function<void()>& call);
// Runs `entry(argument)` on a new thread nobody joins. Throws (a std::exception) when no
// thread can be created. (On Windows a system thread: std::thread would link a threads
// library of some 20 KiB into the shipped launcher.)
void StartDetachedThread(void (*entry)(void*), void* argument);
}  // namespace detail

}  // namespace corva
