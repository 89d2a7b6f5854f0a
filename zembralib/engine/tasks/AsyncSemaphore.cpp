/*
 * Counts free slots and queues callers as unfinished tasks when there are none. WaitAsync and
 * TryWait take slots, and Release either completes the oldest queued task or raises the count, all
 * under one mutex. Tasks are completed or cancelled only after the mutex is let go.
 */
#include "zembralib/engine/tasks/AsyncSemaphore.h"

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine {

AsyncSemaphore::AsyncSemaphore(int initial, int max) : count_(initial), max_(max) {
  if (max < 1 || initial < 0 || initial > max) {
    throw ArgumentError("AsyncSemaphore needs 0 <= initial <= max and max >= 1");
  }
}

AsyncSemaphore::~AsyncSemaphore() {
  std::deque<std::shared_ptr<detail::TaskState<void>>> waiters;
  {
    std::lock_guard lock(mutex_);
    // The queue is emptied under the lock and cancelled outside it, as in Release.
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter->TrySetCanceled();
}

Task<> AsyncSemaphore::WaitAsync() {
  std::shared_ptr<detail::TaskState<void>> waiter;
  {
    std::lock_guard lock(mutex_);
    // Testing the count is enough to respect the queue: callers queue only at zero, and Release
    // raises the count only when nobody waits.
    if (count_ > 0) {
      --count_;
      return Task<>::CompletedTask();
    }
    waiter = std::make_shared<detail::TaskState<void>>();
    waiters_.push_back(waiter);
  }
  return Task<>(std::move(waiter));
}

bool AsyncSemaphore::TryWait() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return false;
  --count_;
  return true;
}

void AsyncSemaphore::Release() {
  std::shared_ptr<detail::TaskState<void>> next;
  {
    std::lock_guard lock(mutex_);
    if (!waiters_.empty()) {
      // The slot passes straight to the first waiter; the count never rises,
      // so a newcomer cannot overtake the queue.
      next = std::move(waiters_.front());
      // With one slot held and one caller queued, the count stays 0 and that caller becomes the
      // holder.
      waiters_.pop_front();
    } else if (count_ >= max_) {
      throw InvalidOperationError("AsyncSemaphore released more often than it was taken");
    } else {
      ++count_;
      return;
    }
  }
  next->TrySetResult();  // outside the lock: completion dispatches continuations
}

int AsyncSemaphore::CurrentCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace zembra::engine
