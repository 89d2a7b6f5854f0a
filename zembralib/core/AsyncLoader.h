#pragma once
// AsyncLoader<T>: runs an expensive asynchronous fetch at most once, however
// many callers ask at the same time, and remembers its outcome (value or
// error) for every later caller. A failed fetch is never retried.
//
// The loader must outlive every call on it (owners keep it for the life of
// the process). Callable from any thread.
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "zembralib/engine/tasks/AsyncSemaphore.h"
#include "zembralib/engine/tasks/Task.h"

namespace zembra {

template <class T>
class AsyncLoader {
 public:
  struct Result {
    T Value{};                         // the loaded value; T{} when the load failed
    std::exception_ptr ThrownException;  // the error of the failed load, else empty
    bool IsFirstRead = false;          // true only for the caller whose call ran the fetch
  };

  explicit AsyncLoader(std::function<engine::Task<T>()> asyncGetterTask)
      : asyncGetterTask_(std::move(asyncGetterTask)) {}
  AsyncLoader(const AsyncLoader&) = delete;
  AsyncLoader& operator=(const AsyncLoader&) = delete;

  // True once one fetch has finished, successfully or not.
  bool IsLoadComplete() const { return isLoadComplete_.load(std::memory_order_acquire); }

  // The outcome; never fails because of the fetch.
  engine::Task<Result> WaitForResult() {
    if (auto done = CompletedResult()) co_return std::move(*done);
    co_await semaphoreSlim_.WaitAsync();
    SlotRelease release{this};
    if (auto done = CompletedResult()) co_return std::move(*done);

    Result result;
    result.IsFirstRead = true;
    try {
      // The call itself may throw as well as the task it returns.
      T fetched = co_await asyncGetterTask_();
      value_ = std::move(fetched);
      result.Value = value_;
    } catch (...) {
      exception_ = std::current_exception();
      result.ThrownException = exception_;
    }
    co_return result;
  }

  // The value; fails with the fetch's own error object when the fetch failed.
  engine::Task<T> WaitForValue() {
    Result result = co_await WaitForResult();
    if (result.ThrownException) std::rethrow_exception(result.ThrownException);
    co_return std::move(result.Value);
  }

 private:
  // On every way out of the slow path: mark the load complete (after the
  // outcome is stored, with release order for the fast path), then free the slot.
  struct SlotRelease {
    AsyncLoader* loader;
    ~SlotRelease() {
      loader->isLoadComplete_.store(true, std::memory_order_release);
      loader->semaphoreSlim_.Release();
    }
  };

  // The stored outcome once the load is complete (acquire pairs with the
  // release above, so `value_` / `exception_` are visible).
  std::optional<Result> CompletedResult() const {
    if (!isLoadComplete_.load(std::memory_order_acquire)) return std::nullopt;
    Result result;
    if (exception_) {
      result.ThrownException = exception_;
    } else {
      result.Value = value_;
    }
    return result;
  }

  std::function<engine::Task<T>()> asyncGetterTask_;
  engine::AsyncSemaphore semaphoreSlim_{1, 1};
  T value_{};
  std::exception_ptr exception_;
  std::atomic<bool> isLoadComplete_{false};
};

}  // namespace zembra
