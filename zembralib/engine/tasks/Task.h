#pragma once
// Task<T>: a hot coroutine task. The body starts running as soon as the
// coroutine is called; any number of awaiters may co_await the same task and
// each gets the value or the rethrown error. A Task is a cheap, copyable
// handle to shared state; a default-constructed Task is invalid.
//
// Where awaiters continue: an awaiter that finds the task already complete
// continues at once on its own thread; otherwise it resumes on the shared
// thread pool, never inline on the thread that completed the task. Code that
// must run on the main thread gets back with `co_await MainThread::SwitchTo()`.
//
// An error nobody awaits simply stays in the task.
#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/TaskState.h"
#include "zembralib/engine/tasks/ThreadPool.h"

namespace zembra::engine {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct TaskAwaiter {
  std::shared_ptr<TaskState<T>> state;
  bool await_ready() const noexcept { return !state || state->IsCompleted(); }
  bool await_suspend(std::coroutine_handle<> awaiter) { return state->AddAwaiter(awaiter); }
  T await_resume() const {
    if (!state) throw InvalidOperationError("Awaited an invalid (default-constructed) task");
    return state->GetResult();
  }
};

// At the end of the body the frame is freed first and the outcome published
// after, so by the time an awaiter runs, the coroutine's locals (guards,
// semaphore releases) have all been destroyed.
struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class Promise>
  void await_suspend(std::coroutine_handle<Promise> self) const noexcept {
    auto state = std::move(self.promise().state);
    self.destroy();
    state->CompleteStored();
  }
  void await_resume() const noexcept {}
};

template <class T>
struct PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();

  Task<T> get_return_object() noexcept;
  std::suspend_never initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { state->StoreExceptionUnsynchronized(std::current_exception()); }
};

template <class T>
struct Promise : PromiseBase<T> {
  void return_value(T value) { this->state->StoreValueUnsynchronized(std::move(value)); }
};

template <>
struct Promise<void> : PromiseBase<void> {
  void return_void() const noexcept {}
};

}  // namespace detail

template <class T>
class Task {
 public:
  using value_type = T;
  using promise_type = detail::Promise<T>;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool Valid() const noexcept { return state_ != nullptr; }
  bool IsCompleted() const noexcept { return state_ && state_->IsCompleted(); }
  bool IsCompletedSuccessfully() const noexcept { return state_ && state_->IsCompletedSuccessfully(); }
  // Completed with an error other than a cancellation.
  bool IsFaulted() const noexcept { return state_ && state_->IsFaulted(); }
  // Completed with an OperationCanceledError.
  bool IsCanceled() const noexcept { return state_ && state_->IsCanceled(); }
  // The error of a faulted or cancelled task; empty otherwise (also before completion).
  std::exception_ptr Exception() const noexcept {
    return state_ ? state_->Exception() : std::exception_ptr();
  }

  // Blocks until the task completes, then returns its value or rethrows its
  // error. For tests and the final flush at quit only: never call it from a
  // pool job (it may wait for a job queued behind it).
  T Get() const {
    RequireValid();
    state_->Wait();
    return state_->GetResult();
  }

  // Blocks until completion or `timeout`; true when completed.
  bool Wait(std::chrono::milliseconds timeout) const {
    RequireValid();
    return state_->WaitFor(timeout);
  }

  // Runs `callback` on the thread pool after completion (soon, when already complete).
  void OnCompleted(std::function<void()> callback) const {
    RequireValid();
    state_->AddInlineCallback([callback = std::move(callback)]() mutable {
      ThreadPool::Shared().Post(std::move(callback));
    });
  }

  template <class U = T>
    requires(!std::is_void_v<U>)
  static Task FromResult(U value) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->TrySetResult(std::move(value));
    return Task(std::move(state));
  }

  static Task CompletedTask()
    requires std::is_void_v<T>
  {
    auto state = std::make_shared<detail::TaskState<void>>();
    state->TrySetResult();
    return Task(std::move(state));
  }

  static Task FromException(std::exception_ptr error) {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->TrySetException(std::move(error));
    return Task(std::move(state));
  }

  static Task Canceled() {
    auto state = std::make_shared<detail::TaskState<T>>();
    state->TrySetCanceled();
    return Task(std::move(state));
  }

  detail::TaskAwaiter<T> operator co_await() const noexcept { return {state_}; }

  // Two handles are equal when they name the same task.
  bool operator==(const Task& other) const noexcept { return state_ == other.state_; }

  // The shared state, for the library's combinators.
  const std::shared_ptr<detail::TaskState<T>>& State() const noexcept { return state_; }

 private:
  void RequireValid() const {
    if (!state_) throw InvalidOperationError("The task is not valid (default-constructed)");
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

template <class T>
Task<T> detail::PromiseBase<T>::get_return_object() noexcept {
  return Task<T>(state);
}

// True for Task<X>.
template <class X>
inline constexpr bool IsTask = false;
template <class X>
inline constexpr bool IsTask<Task<X>> = true;

}  // namespace zembra::engine
