#pragma once
// TaskCompletionSource<T>: a task completed by hand, from any thread. The
// first completion wins; copies share the same task.
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/Task.h"

namespace zembra::engine {

template <class T = void>
class TaskCompletionSource {
 public:
  TaskCompletionSource() : state_(std::make_shared<detail::TaskState<T>>()) {}

  // The same task on every call.
  Task<T> GetTask() const { return Task<T>(state_); }

  template <class U = T>
    requires(!std::is_void_v<U>)
  bool TrySetResult(U value) {
    return state_->TrySetResult(std::move(value));
  }
  bool TrySetResult()
    requires std::is_void_v<T>
  {
    return state_->TrySetResult();
  }
  // Throws ArgumentError for an empty error.
  bool TrySetException(std::exception_ptr error) { return state_->TrySetException(std::move(error)); }
  bool TrySetCanceled() { return state_->TrySetCanceled(); }

  // As the Try forms, but an already completed task is an InvalidOperationError.
  template <class U = T>
    requires(!std::is_void_v<U>)
  void SetResult(U value) {
    Require(state_->TrySetResult(std::move(value)));
  }
  void SetResult()
    requires std::is_void_v<T>
  {
    Require(state_->TrySetResult());
  }
  void SetException(std::exception_ptr error) { Require(state_->TrySetException(std::move(error))); }
  void SetCanceled() { Require(state_->TrySetCanceled()); }

 private:
  static void Require(bool completedNow) {
    if (!completedNow) throw InvalidOperationError("The task has already completed");
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace zembra::engine
