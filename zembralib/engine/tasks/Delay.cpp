#include "zembralib/engine/tasks/Delay.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/engine/tasks/TimerQueue.h"

namespace zembra::engine {

namespace {

// One pending delay: its task, its timer and its registration on the token.
// Whichever of the timer and the token comes first completes the task and
// removes the other.
struct PendingDelay {
  TaskCompletionSource<> completion;
  TimerQueue::TimerId timer;
  std::mutex mutex;
  bool finished = false;
  CancellationRegistration registration;

  void OnTimer() {
    completion.TrySetResult();
    CancellationRegistration toDrop;
    {
      std::lock_guard lock(mutex);
      finished = true;
      toDrop = std::move(registration);
    }
    // Unregistered outside the lock: it may wait for a running token callback.
    toDrop.Unregister();
  }

  void OnCancel() {
    TimerQueue::Shared().Cancel(timer);
    completion.TrySetCanceled();
  }
};

Task<> DelayFor(std::chrono::nanoseconds delay, const CancellationToken& token) {
  if (delay < std::chrono::nanoseconds::zero()) throw ArgumentError("The delay must not be negative");
  if (token.IsCancellationRequested()) return Task<>::Canceled();
  if (delay == std::chrono::nanoseconds::zero()) return Task<>::CompletedTask();

  auto pending = std::make_shared<PendingDelay>();
  Task<> task = pending->completion.GetTask();
  pending->timer = TimerQueue::Shared().ScheduleAfter(delay, [pending] { pending->OnTimer(); });
  if (token.CanBeCanceled()) {
    CancellationRegistration registration = token.Register([pending] { pending->OnCancel(); });
    std::unique_lock lock(pending->mutex);
    if (!pending->finished) {
      pending->registration = std::move(registration);
    } else {
      lock.unlock();
      registration.Unregister();  // the timer fired while we were registering
    }
  }
  return task;
}

}  // namespace

Task<> Delay(std::chrono::milliseconds delay, CancellationToken token) {
  // Milliseconds reach further than nanoseconds; beyond that is "never" anyway.
  constexpr auto kLongest = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::nanoseconds::max());
  return DelayFor(delay > kLongest ? std::chrono::nanoseconds::max()
                                   : std::chrono::nanoseconds(delay),
                  token);
}

Task<> Delay(double seconds, CancellationToken token) {
  if (!(seconds >= 0)) throw ArgumentError("The delay must be a non-negative number of seconds");
  // About 292 years fit in nanoseconds; anything longer means "never" here.
  constexpr double kMaxSeconds = 9.0e9;
  const double clamped = std::min(seconds, kMaxSeconds);
  const auto micros = static_cast<long long>(std::ceil(clamped * 1e6));
  return DelayFor(std::chrono::microseconds(micros), token);
}

}  // namespace zembra::engine
