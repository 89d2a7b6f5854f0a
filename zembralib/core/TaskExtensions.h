#pragma once
// Bridges between tasks and the rest: a time limit on a task, and a task
// that completes when a manual-reset event is set.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/CancellationToken.h"
#include "zembralib/engine/tasks/Delay.h"
#include "zembralib/engine/tasks/ManualResetEvent.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/WhenAny.h"

namespace zembra {

struct TaskExtensions {
  // Passed as timeoutMs: no limit at all.
  static constexpr std::int32_t kNoTimeout = std::numeric_limits<std::int32_t>::max();
  // Passed as a wait time-out: wait without limit.
  static constexpr std::chrono::milliseconds kInfinite{-1};

  // `task`'s outcome, or engine::TimeoutError when `timeoutMs` passes first.
  // `task` is not cancelled then: it runs on and its outcome is dropped.
  // kNoTimeout (and -1) wait without limit; other negative limits are an
  // engine::ArgumentError.
  template <class T>
  static engine::Task<T> WithTimeout(engine::Task<T> task, std::int32_t timeoutMs) {
    if (timeoutMs == kNoTimeout || timeoutMs == -1) co_return co_await task;
    if (timeoutMs < 0) throw engine::ArgumentError("The time-out must be -1 or at least 0 ms");
    engine::CancellationTokenSource stopTimer;
    engine::Task<> timer = engine::Delay(std::chrono::milliseconds(timeoutMs), stopTimer.Token());
    const std::size_t first = co_await engine::WhenAny(task, timer);
    // A task that completed at the same moment still wins.
    if (first == 1 && !task.IsCompleted()) throw engine::TimeoutError("The operation has timed out.");
    stopTimer.Cancel();  // frees the timer instead of letting it run out
    co_return co_await task;
  }

  // Completes when `handle` is set (soon, when it is set already). The wait
  // never blocks a thread: it is a one-shot registration on the thread pool,
  // removed once the task has completed. `handle` must outlive the wait.
  static engine::Task<> AsTask(engine::ManualResetEvent& handle) { return AsTask(handle, kInfinite); }
  // As above, but ends cancelled (engine::OperationCanceledError when
  // awaited) when `timeout` passes first. kInfinite waits without limit.
  static engine::Task<> AsTask(engine::ManualResetEvent& handle, std::chrono::milliseconds timeout);
};

}  // namespace zembra
