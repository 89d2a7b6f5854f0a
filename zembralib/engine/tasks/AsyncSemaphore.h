#pragma once
// AsyncSemaphore: a counting semaphore whose waits are tasks, so no thread
// blocks while waiting. Waiters are admitted strictly first come, first served.
#include <deque>
#include <memory>
#include <mutex>

#include "zembralib/engine/tasks/Task.h"

namespace zembra::engine {

class AsyncSemaphore {
 public:
  // One slot, free, by default. Throws ArgumentError unless 0 <= initial <= max and max >= 1.
  explicit AsyncSemaphore(int initial = 1, int max = 1);
  // Waiters still queued end cancelled, so nobody awaits forever.
  ~AsyncSemaphore();
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Completes (at once when a slot is free and nobody is queued) once this
  // caller holds a slot. Continuations of a queued waiter run on the pool.
  Task<> WaitAsync();
  // Takes a slot only if one is free now.
  bool TryWait();
  // Hands the slot to the longest waiting caller, or frees it. Releasing
  // beyond the maximum is an InvalidOperationError.
  void Release();
  int CurrentCount() const;

 private:
  mutable std::mutex mutex_;
  int count_;
  const int max_;
  std::deque<std::shared_ptr<detail::TaskState<void>>> waiters_;
};

}  // namespace zembra::engine
