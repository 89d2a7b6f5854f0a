#pragma once
// Cooperative cancellation: a source that cancels, tokens that observe it and
// callbacks registered on a token that run when it is cancelled.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "zembralib/engine/tasks/TimerQueue.h"

namespace zembra::engine {

namespace detail {
struct CancellationState;
}

// A callback registered on a token. Destroying it, or calling Unregister,
// removes the callback; if the callback is running on another thread at that
// moment, Unregister waits for it to finish, so whatever it uses may be freed
// right after.
class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(std::shared_ptr<detail::CancellationState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  CancellationRegistration(const CancellationRegistration&) = delete;
  CancellationRegistration& operator=(const CancellationRegistration&) = delete;
  ~CancellationRegistration() { Unregister(); }

  // True when the callback was removed before it ran.
  bool Unregister();

 private:
  std::shared_ptr<detail::CancellationState> state_;
  std::uint64_t id_ = 0;
};

// Observes one source. A default token never cancels.
class CancellationToken {
 public:
  CancellationToken() = default;
  explicit CancellationToken(std::shared_ptr<detail::CancellationState> state)
      : state_(std::move(state)) {}

  // A token that never cancels (same as a default one).
  static CancellationToken None() { return {}; }

  bool IsCancellationRequested() const;
  bool CanBeCanceled() const { return state_ != nullptr; }
  // Throws OperationCanceledError when cancellation was requested.
  void ThrowIfCancellationRequested() const;

  // Runs `callback` when the token is cancelled, on the cancelling thread. If
  // it is already cancelled, the callback runs at once, before Register
  // returns, and the registration is empty. Callbacks must not throw: an
  // escaping error is reported on stderr.
  [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

 private:
  std::shared_ptr<detail::CancellationState> state_;
};

class CancellationTokenSource {
 public:
  CancellationTokenSource();
  // Copies share one cancellation state.
  CancellationTokenSource(const CancellationTokenSource&) = default;
  CancellationTokenSource& operator=(const CancellationTokenSource&) = default;

  // Requests cancellation and runs the registered callbacks on this thread.
  // Later calls do nothing.
  void Cancel();
  // Cancels after `delay`; a later call replaces an earlier pending one.
  void CancelAfter(std::chrono::milliseconds delay);
  bool IsCancellationRequested() const;
  CancellationToken Token() const { return CancellationToken(state_); }

 private:
  std::shared_ptr<detail::CancellationState> state_;
};

namespace detail {

struct CancellationState : std::enable_shared_from_this<CancellationState> {
  std::mutex mutex;
  std::condition_variable callbackDone;
  std::atomic<bool> cancelled{false};
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  // The callback Cancel is running now (0 when none) and its thread.
  std::uint64_t runningId = 0;
  std::thread::id runningThread;
  TimerQueue::TimerId pendingTimer;

  void Cancel();
  bool Unregister(std::uint64_t id);
};

}  // namespace detail
}  // namespace zembra::engine
