/*
 * Runs registered callbacks once when a source is cancelled, and lets a registration withdraw its
 * callback beforehand. Sources, tokens and registrations all point to one shared state, whose
 * mutex guards the callback map and the record of which callback is running. Cancel drains the map
 * with the mutex released around each call, and Unregister uses that record to wait for a callback
 * in progress.
 */
#include "zembralib/engine/tasks/CancellationToken.h"

#include <cstdio>
#include <exception>

#include "zembralib/engine/core/Errors.h"

namespace zembra::engine {

namespace detail {

namespace {
void RunCallback(std::function<void()>& callback) noexcept {
  try {
    callback();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[error] Cancellation callback failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[error] Cancellation callback failed with an unknown error\n");
  }
}
}  // namespace

void CancellationState::Cancel() {
  std::unique_lock lock(mutex);
  // A second caller returns here at once, even while the first is still running callbacks.
  if (cancelled.exchange(true, std::memory_order_acq_rel)) return;
  // Callbacks are taken one at a time so Unregister can tell "not yet run"
  // (removed) from "running now" (wait for it).
  while (!callbacks.empty()) {
    // Ids rise with each registration, so the map's first entry is the oldest callback left.
    auto it = callbacks.begin();
    std::function<void()> callback = std::move(it->second);
    runningId = it->first;
    runningThread = std::this_thread::get_id();
    callbacks.erase(it);
    lock.unlock();
    RunCallback(callback);
    // What the callback captured is destroyed with the mutex free and before runningId is cleared,
    // so a waiting Unregister returns only after the captures are gone.
    callback = nullptr;
    lock.lock();
    runningId = 0;
    callbackDone.notify_all();
  }
}

bool CancellationState::Unregister(std::uint64_t id) {
  std::function<void()> removed;  // destroyed outside the lock
  std::unique_lock lock(mutex);
  auto it = callbacks.find(id);
  if (it != callbacks.end()) {
    removed = std::move(it->second);
    callbacks.erase(it);
    lock.unlock();
    return true;
  }
  // A callback that unregisters itself must not wait, or it would wait for its own end forever.
  if (runningId == id && runningThread != std::this_thread::get_id()) {
    callbackDone.wait(lock, [&] { return runningId != id; });
  }
  return false;
}

}  // namespace detail

CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancellationRegistration& CancellationRegistration::operator=(
    CancellationRegistration&& other) noexcept {
  if (this != &other) {
    // The registration held so far is withdrawn first, which may wait for its callback to finish.
    Unregister();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

bool CancellationRegistration::Unregister() {
  if (!state_) return false;
  // Taking the pointer out makes a second call return false, and the local copy keeps the state
  // alive during the wait.
  auto state = std::move(state_);
  state_.reset();
  return state->Unregister(id_);
}

bool CancellationToken::IsCancellationRequested() const {
  return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationToken::ThrowIfCancellationRequested() const {
  if (IsCancellationRequested()) throw OperationCanceledError();
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
  if (!state_ || !callback) return {};
  {
    std::lock_guard lock(state_->mutex);
    // Checked under the mutex that Cancel holds when it sets the flag: a callback is either stored
    // before the drain starts or run below, never missed.
    if (!state_->cancelled.load(std::memory_order_acquire)) {
      const std::uint64_t id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(callback));
      return CancellationRegistration(state_, id);
    }
  }
  // Runs with the mutex released, so the callback may itself use the token.
  detail::RunCallback(callback);
  return {};
}

CancellationTokenSource::CancellationTokenSource()
    : state_(std::make_shared<detail::CancellationState>()) {}

void CancellationTokenSource::Cancel() { state_->Cancel(); }

bool CancellationTokenSource::IsCancellationRequested() const {
  return state_->cancelled.load(std::memory_order_acquire);
}

void CancellationTokenSource::CancelAfter(std::chrono::milliseconds delay) {
  if (IsCancellationRequested()) return;
  // A pending timer does not keep the state alive; if every owner is gone when it fires, nothing
  // happens.
  std::weak_ptr<detail::CancellationState> weak = state_;
  const auto id = TimerQueue::Shared().ScheduleAfter(delay, [weak] {
    if (auto state = weak.lock()) state->Cancel();
  });
  TimerQueue::TimerId previous;
  {
    std::lock_guard lock(state_->mutex);
    // The new timer is already scheduled when the old id is swapped out. A sequence of 0 is taken
    // to mean there was no earlier timer to cancel.
    previous = state_->pendingTimer;
    state_->pendingTimer = id;
  }
  if (previous.sequence != 0) TimerQueue::Shared().Cancel(previous);
}

}  // namespace zembra::engine
