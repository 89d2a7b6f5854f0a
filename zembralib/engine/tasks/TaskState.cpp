/*
 * Completes a task once and hands its outcome to everyone waiting. Completion goes through
 * FinishLocked, which publishes the flag, takes the continuation list and releases the mutex
 * before waking blocked threads and running Dispatch. Registration checks the flag under that same
 * mutex, so a continuation is either in the list taken or handled by its caller as already
 * complete.
 */
#include "zembralib/engine/tasks/TaskState.h"

#include <cstdio>

namespace zembra::engine::detail {

namespace {

// A blocked waiter first polls briefly: a task finishing within a few
// microseconds is then picked up without a sleep and a wake-up.
constexpr int kWaitSpinRounds = 200;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// Rethrowing is how the type behind an exception_ptr is found; catching by reference also matches
// derived classes.
bool IsCancellation(const std::exception_ptr& error) noexcept {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const OperationCanceledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::exception_ptr MakeCancellation() {
  return std::make_exception_ptr(OperationCanceledError());
}

bool TaskStateBase::AddAwaiter(std::coroutine_handle<> awaiter) {
  std::lock_guard lock(mutex_);
  // Relaxed order is enough here because the mutex already orders this read against the store in
  // FinishLocked.
  if (completed_.load(std::memory_order_relaxed)) return false;
  continuations_.push_back(Continuation{awaiter, nullptr});
  return true;
}

void TaskStateBase::AddInlineCallback(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!completed_.load(std::memory_order_relaxed)) {
      continuations_.push_back(Continuation{nullptr, std::move(callback)});
      return;
    }
  }
  // Already complete: the callback runs on the calling thread, after the lock is released, with
  // the same error handling as a queued one.
  std::vector<Continuation> now;
  now.push_back(Continuation{nullptr, std::move(callback)});
  Dispatch(now);
}

void TaskStateBase::Wait() const {
  // At most 200 rounds of 8 pauses, 1600 in all, before the thread sleeps.
  for (int i = 0; i < kWaitSpinRounds; ++i) {
    if (IsCompleted()) return;
    for (int j = 0; j < 8; ++j) CpuRelax();
  }
  std::unique_lock lock(mutex_);
  // Counted under the mutex, so FinishLocked either sees this waiter and notifies, or has already
  // set the flag that the predicate reads.
  ++blockedWaiters_;
  done_.wait(lock, [&] { return completed_.load(std::memory_order_relaxed); });
  --blockedWaiters_;
}

bool TaskStateBase::WaitFor(std::chrono::nanoseconds timeout) const {
  if (IsCompleted()) return true;
  std::unique_lock lock(mutex_);
  ++blockedWaiters_;
  const bool done = done_.wait_for(
      lock, timeout, [&] { return completed_.load(std::memory_order_relaxed); });
  --blockedWaiters_;
  return done;
}

bool TaskStateBase::TrySetException(std::exception_ptr error) {
  if (!error) throw ArgumentError("A task cannot fail with an empty error");
  return TryComplete([&] { exception_ = std::move(error); });
}

void TaskStateBase::CompleteStored() noexcept {
  // The outcome was stored beforehand without the lock; this step makes it visible.
  std::unique_lock lock(mutex_);
  FinishLocked(lock);
}

// Expects the lock held and returns with it released.
void TaskStateBase::FinishLocked(std::unique_lock<std::mutex>& lock) noexcept {
  canceled_ = IsCancellation(exception_);
  // The release store comes after exception_ and canceled_ are written, so a reader that sees true
  // through IsCompleted also sees both.
  completed_.store(true, std::memory_order_release);
  std::vector<Continuation> continuations;
  continuations.swap(continuations_);
  const bool wake = blockedWaiters_ > 0;
  lock.unlock();
  if (wake) done_.notify_all();
  Dispatch(continuations);
}

void TaskStateBase::Dispatch(std::vector<Continuation>& continuations) noexcept {
  for (auto& continuation : continuations) {
    // Caught for each continuation, so one failure does not keep the rest from being dispatched.
    try {
      if (continuation.awaiter) {
        // Awaiters resume on the pool, never on the completing thread's stack:
        // no deep recursion through chains of tasks, no locks held by the
        // completer leaking into the awaiter's code.
        ThreadPool::Shared().Post([h = continuation.awaiter] { h.resume(); });
      } else {
        continuation.inlineCallback();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[error] Task continuation failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[error] Task continuation failed with an unknown error\n");
    }
  }
}

}  // namespace zembra::engine::detail
