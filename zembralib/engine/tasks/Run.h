#pragma once
// Run(fn): runs `fn` on the shared thread pool and gives its outcome as a
// task. When `fn` itself returns a Task<R>, the result is that task's outcome
// (Task<R>, not Task<Task<R>>).
#include <type_traits>
#include <utility>

#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/ThreadPool.h"

namespace zembra::engine {

namespace detail {
template <class X>
struct UnwrapTask {
  using type = X;
};
template <class X>
struct UnwrapTask<Task<X>> {
  using type = X;
};
template <class F>
using RunResult = typename UnwrapTask<std::invoke_result_t<F&>>::type;
}  // namespace detail

// `fn` is moved onto the task's frame, so it may capture by value freely.
template <class F>
Task<detail::RunResult<F>> Run(F fn) {
  using Returned = std::invoke_result_t<F&>;
  using R = detail::RunResult<F>;
  co_await ThreadPool::Shared().SwitchTo();
  if constexpr (IsTask<Returned>) {
    if constexpr (std::is_void_v<R>) {
      co_await fn();
    } else {
      co_return co_await fn();
    }
  } else if constexpr (std::is_void_v<R>) {
    fn();
  } else {
    co_return fn();
  }
}

}  // namespace zembra::engine
