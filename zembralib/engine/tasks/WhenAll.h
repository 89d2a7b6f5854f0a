#pragma once
// WhenAll: a task that completes once every given task has completed. It
// fails with the first failure in argument order; failing that, it ends
// cancelled if any task was cancelled; otherwise it succeeds (with the
// values in argument order for the vector form). An empty list succeeds at
// once; an invalid (default) task is an ArgumentError.
#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"

namespace zembra::engine {

namespace detail {

// The outcome of a join: the first failure, else the first cancellation,
// else empty (success).
std::exception_ptr JoinOutcome(const std::vector<std::exception_ptr>& errors);

// Counts completions. Each watched task holds the join only through its own
// completion callback, and the join holds no task, so a task that never
// completes keeps nothing else alive.
template <class T>
class AllJoin : public std::enable_shared_from_this<AllJoin<T>> {
 public:
  using Result = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;

  explicit AllJoin(std::size_t count) : remaining_(count), errors_(count) {
    if constexpr (!std::is_void_v<T>) values_.resize(count);
  }

  Task<Result> GetTask() const { return completion_.GetTask(); }

  template <class State>
  void Watch(std::size_t index, const std::shared_ptr<State>& state) {
    state->AddInlineCallback([join = this->shared_from_this(), index,
                              weak = std::weak_ptr<State>(state)] {
      // The state is alive: it is the one running this callback.
      join->Record(index, *weak.lock());
    });
  }

 private:
  template <class State>
  void Record(std::size_t index, const State& state) {
    errors_[index] = state.Exception();
    if constexpr (!std::is_void_v<T>) {
      if (!errors_[index]) {
        try {
          values_[index].emplace(state.GetResult());
        } catch (...) {
          errors_[index] = std::current_exception();  // the value failed to copy
        }
      }
    }
    // acq_rel: the last one sees every other slot's writes.
    if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) Finish();
  }

  void Finish() {
    if (auto error = JoinOutcome(errors_)) {
      completion_.TrySetException(error);
      return;
    }
    if constexpr (std::is_void_v<T>) {
      completion_.TrySetResult();
    } else {
      try {
        std::vector<T> values;
        values.reserve(values_.size());
        for (auto& value : values_) values.push_back(std::move(*value));
        completion_.TrySetResult(std::move(values));
      } catch (...) {
        completion_.TrySetException(std::current_exception());
      }
    }
  }

  std::atomic<std::size_t> remaining_;
  std::vector<std::exception_ptr> errors_;
  std::conditional_t<std::is_void_v<T>, char, std::vector<std::optional<T>>> values_{};
  TaskCompletionSource<Result> completion_;
};

inline void RequireValidTasks(std::initializer_list<bool> valid, const char* operation) {
  for (bool v : valid) {
    if (!v) throw ArgumentError(std::string(operation) + " was given an invalid (default) task");
  }
}

}  // namespace detail

template <class T>
Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> WhenAll(
    const std::vector<Task<T>>& tasks) {
  using Result = std::conditional_t<std::is_void_v<T>, void, std::vector<T>>;
  for (const auto& task : tasks) detail::RequireValidTasks({task.Valid()}, "WhenAll");
  if (tasks.empty()) {
    if constexpr (std::is_void_v<T>) {
      return Task<>::CompletedTask();
    } else {
      return Task<Result>::FromResult(Result{});
    }
  }
  auto join = std::make_shared<detail::AllJoin<T>>(tasks.size());
  Task<Result> result = join->GetTask();
  for (std::size_t i = 0; i < tasks.size(); ++i) join->Watch(i, tasks[i].State());
  return result;
}

template <class... Ts>
  requires(sizeof...(Ts) >= 1)
Task<> WhenAll(const Task<Ts>&... tasks) {
  detail::RequireValidTasks({tasks.Valid()...}, "WhenAll");
  auto join = std::make_shared<detail::AllJoin<void>>(sizeof...(Ts));
  Task<> result = join->GetTask();
  std::size_t index = 0;
  (join->Watch(index++, tasks.State()), ...);
  return result;
}

}  // namespace zembra::engine
