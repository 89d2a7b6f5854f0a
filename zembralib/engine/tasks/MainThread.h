#pragma once
// MainThread: the queue of jobs for the engine's main thread. Any thread
// posts; the engine runs the queue at the end of each frame on the main
// thread. This is how code resumed on the pool gets back to main-thread state.
#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>

namespace zembra::engine {

class MainThread {
 public:
  // Marks the calling thread as the main thread (the engine does this at start-up).
  static void SetCurrentAsMain();
  // False on every thread until SetCurrentAsMain has been called.
  static bool IsMainThread();

  // Queues a job for the main thread. Thread-safe; jobs run in posting order.
  static void Post(std::function<void()> job);

  // Runs the jobs queued before this call (jobs they post wait for the next
  // call) and returns how many ran. A job's error goes to the error handler
  // and the next job runs. Called on the main thread: calling it from another
  // thread once a main thread is set is an InvalidOperationError.
  static std::size_t RunPending();

  // Jobs waiting for the next RunPending.
  static std::size_t PendingCount();

  // Receives the errors of failed jobs (on the main thread). The default
  // writes "[error] ..." to stderr; an empty handler restores it.
  static void SetErrorHandler(std::function<void(std::exception_ptr)> handler);

  // `co_await MainThread::SwitchTo();` continues the coroutine on the main
  // thread, in the next RunPending. It always goes through the queue, even
  // when already on the main thread, so work posted earlier runs first and
  // the order of events does not depend on which thread awaited.
  struct SwitchAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
      Post([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
  };
  static SwitchAwaiter SwitchTo() { return {}; }
};

}  // namespace zembra::engine
