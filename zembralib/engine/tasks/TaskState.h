#pragma once
// The shared state behind a Task: the outcome (value, error or cancellation),
// the awaiters waiting for it and the completion signal for blocking waits.
// Every Task handle, completion source and running coroutine of one task
// points at the same state.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/ThreadPool.h"

namespace zembra::engine::detail {

// True when `error` is an OperationCanceledError (or derived from it).
bool IsCancellation(const std::exception_ptr& error) noexcept;
// The error a cancelled task holds.
std::exception_ptr MakeCancellation();

class TaskStateBase {
 public:
  TaskStateBase() = default;
  TaskStateBase(const TaskStateBase&) = delete;
  TaskStateBase& operator=(const TaskStateBase&) = delete;

  bool IsCompleted() const noexcept { return completed_.load(std::memory_order_acquire); }
  bool IsFaulted() const noexcept { return IsCompleted() && exception_ && !canceled_; }
  bool IsCanceled() const noexcept { return IsCompleted() && canceled_; }
  bool IsCompletedSuccessfully() const noexcept { return IsCompleted() && !exception_; }
  // The stored error once completed; empty before completion and on success.
  std::exception_ptr Exception() const noexcept {
    return IsCompleted() ? exception_ : std::exception_ptr();
  }

  // Registers a suspended coroutine to be resumed on the thread pool once the
  // task completes. False when the task is already complete: the caller then
  // continues at once, on its own thread.
  bool AddAwaiter(std::coroutine_handle<> awaiter);

  // Runs `callback` on the completing thread right after completion, or at
  // once when already complete. For the library's own combinators only: the
  // callback must be short, must not block and must not throw.
  void AddInlineCallback(std::function<void()> callback);

  // Blocks the calling thread until completion (tests and the final flush
  // only; never from a pool job waiting for other pool jobs).
  void Wait() const;
  bool WaitFor(std::chrono::nanoseconds timeout) const;

  bool TrySetException(std::exception_ptr error);
  bool TrySetCanceled() { return TrySetException(MakeCancellation()); }

  // Coroutine side: the body stores its error without the lock (it is the
  // only writer), and CompleteStored publishes it once the frame is gone.
  void StoreExceptionUnsynchronized(std::exception_ptr error) noexcept {
    exception_ = std::move(error);
  }
  void CompleteStored() noexcept;

 protected:
  // Stores the outcome with `store` and completes; false when already complete.
  template <class Store>
  bool TryComplete(Store&& store) {
    std::unique_lock lock(mutex_);
    if (completed_.load(std::memory_order_relaxed)) return false;
    store();
    FinishLocked(lock);
    return true;
  }
  void RethrowIfFailed() const {
    if (exception_) std::rethrow_exception(exception_);
  }

 private:
  struct Continuation {
    std::coroutine_handle<> awaiter;
    std::function<void()> inlineCallback;
  };
  void FinishLocked(std::unique_lock<std::mutex>& lock) noexcept;
  static void Dispatch(std::vector<Continuation>& continuations) noexcept;

  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  mutable int blockedWaiters_ = 0;
  std::atomic<bool> completed_{false};
  bool canceled_ = false;
  std::exception_ptr exception_;
  std::vector<Continuation> continuations_;
};

template <class T>
class TaskState : public TaskStateBase {
 public:
  bool TrySetResult(T value) {
    return TryComplete([&] { value_.emplace(std::move(value)); });
  }
  void StoreValueUnsynchronized(T value) { value_.emplace(std::move(value)); }
  // The value (a copy, so every awaiter gets its own) or the stored error.
  // Only once completed.
  T GetResult() const {
    RethrowIfFailed();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskState<void> : public TaskStateBase {
 public:
  bool TrySetResult() {
    return TryComplete([] {});
  }
  void GetResult() const { RethrowIfFailed(); }
};

}  // namespace zembra::engine::detail
