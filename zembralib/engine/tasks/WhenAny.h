#pragma once
// WhenAny: a task that completes as soon as the first of the given tasks
// completes, in any way (success, failure or cancellation). It never fails
// itself and never cancels the others: they run on to their own end.
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/engine/tasks/WhenAll.h"

namespace zembra::engine {

// The first task to complete. An empty list or an invalid task is an ArgumentError.
template <class T>
Task<Task<T>> WhenAny(const std::vector<Task<T>>& tasks) {
  if (tasks.empty()) throw ArgumentError("WhenAny needs at least one task");
  for (const auto& task : tasks) detail::RequireValidTasks({task.Valid()}, "WhenAny");
  TaskCompletionSource<Task<T>> first;
  for (const auto& task : tasks) {
    // Weak: a loser that never completes must not keep itself alive.
    task.State()->AddInlineCallback([first, weak = std::weak_ptr(task.State())]() mutable {
      first.TrySetResult(Task<T>(weak.lock()));
    });
  }
  return first.GetTask();
}

// The index (in argument order) of the first task to complete.
template <class... Ts>
  requires(sizeof...(Ts) >= 2)
Task<std::size_t> WhenAny(const Task<Ts>&... tasks) {
  detail::RequireValidTasks({tasks.Valid()...}, "WhenAny");
  TaskCompletionSource<std::size_t> first;
  std::size_t index = 0;
  auto watch = [&](const auto& task) {
    task.State()->AddInlineCallback([first, i = index++]() mutable { first.TrySetResult(i); });
  };
  (watch(tasks), ...);
  return first.GetTask();
}

}  // namespace zembra::engine
