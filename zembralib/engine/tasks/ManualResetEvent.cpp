/*
 * Keeps the flag and the registered waits in an EventState behind a shared pointer, which timers
 * hold too. A registered wait ends through Set, its timer or Unregister, and whichever removes the
 * map entry under the mutex owns the callback, so it runs at most once. Set and the timer pass the
 * callback to Fire, which posts it to the pool, while threads blocked in WaitOne are woken through
 * the condition variable.
 */
#include "zembralib/engine/tasks/ManualResetEvent.h"

#include <vector>

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/tasks/TaskCompletionSource.h"
#include "zembralib/engine/tasks/ThreadPool.h"

namespace zembra::engine {

namespace {

void Fire(std::function<void(bool)> callback, bool timedOut) {
  ThreadPool::Shared().Post(
      [callback = std::move(callback), timedOut] { callback(timedOut); });
}

void CancelTimer(const TimerQueue::TimerId& timer) {
  // Sequence 0 marks a wait that has no timer stored, either because it has no time limit or
  // because its timer is not recorded yet.
  if (timer.sequence != 0) TimerQueue::Shared().Cancel(timer);
}

}  // namespace

namespace detail {

std::optional<EventState::Wait> EventState::Take(std::uint64_t id) {
  std::lock_guard lock(mutex);
  auto it = waits.find(id);
  if (it == waits.end()) return std::nullopt;
  Wait wait = std::move(it->second);
  waits.erase(it);
  return wait;
}

void EventState::TimedOut(std::uint64_t id) {
  // An empty result means Set or Unregister took the wait first, so a late timer does nothing.
  if (auto wait = Take(id)) Fire(std::move(wait->callback), true);
}

}  // namespace detail

bool WaitRegistration::Unregister() {
  // The registration holds only a weak reference; once the state is gone there is no wait left to
  // remove.
  auto event = event_.lock();
  if (!event) return false;
  auto wait = event->Take(id_);
  if (!wait) return false;
  CancelTimer(wait->timer);
  return true;
}

bool WaitRegistration::IsRegistered() const {
  auto event = event_.lock();
  if (!event) return false;
  std::lock_guard lock(event->mutex);
  return event->waits.count(id_) > 0;
}

ManualResetEvent::ManualResetEvent(bool initiallySet)
    : state_(std::make_shared<detail::EventState>()) {
  state_->set = initiallySet;
}

void ManualResetEvent::Set() {
  std::map<std::uint64_t, detail::EventState::Wait> fired;
  {
    std::lock_guard lock(state_->mutex);
    state_->set = true;
    // Taking all waits in the same locked step as setting the flag leaves no gap: a registration
    // sees the flag or is in this map.
    fired.swap(state_->waits);
  }
  state_->changed.notify_all();
  for (auto& [id, wait] : fired) {
    CancelTimer(wait.timer);
    Fire(std::move(wait.callback), false);
  }
}

void ManualResetEvent::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->set = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

bool ManualResetEvent::WaitOne(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->set; });
}

void ManualResetEvent::WaitOne() const {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->set; });
}

WaitRegistration ManualResetEvent::RegisterWaitForSingleObject(
    std::function<void(bool timedOut)> callback,
    std::optional<std::chrono::milliseconds> timeout) {
  if (!callback) throw ArgumentError("RegisterWaitForSingleObject needs a callback");
  if (timeout && *timeout < std::chrono::milliseconds::zero()) {
    throw ArgumentError("The wait time-out must not be negative");
  }
  std::uint64_t id;
  {
    // The flag check and the insertion share one lock, so a Set between them cannot miss this
    // wait.
    std::lock_guard lock(state_->mutex);
    if (state_->set) {
      Fire(std::move(callback), false);
      return WaitRegistration();  // fired already: nothing stays registered
    }
    id = state_->nextId++;
    state_->waits.emplace(id, detail::EventState::Wait{std::move(callback), {}});
  }
  if (timeout) {
    // The timer holds the state, so a time-out still fires if the event
    // object goes away first.
    const auto timer = TimerQueue::Shared().ScheduleAfter(
        *timeout, [state = state_, id] { state->TimedOut(id); });
    bool stillWaiting = false;
    {
      std::lock_guard lock(state_->mutex);
      // The wait may have ended while the timer was being scheduled. Whoever took it saw sequence
      // 0 and cancelled nothing, so this thread must drop the timer itself.
      auto it = state_->waits.find(id);
      if (it != state_->waits.end()) {
        it->second.timer = timer;
        stillWaiting = true;
      }
    }
    if (!stillWaiting) CancelTimer(timer);  // set or unregistered meanwhile
  }
  return WaitRegistration(state_, id);
}

Task<> ManualResetEvent::WaitAsync(std::optional<std::chrono::milliseconds> timeout) {
  if (IsSet()) return Task<>::CompletedTask();
  TaskCompletionSource<> completion;
  // If the event is set after the check above, registration fires at once with false and the task
  // still completes. The returned registration can be dropped, since that does not remove the
  // wait.
  RegisterWaitForSingleObject(
      [completion](bool timedOut) mutable {
        if (timedOut) {
          completion.TrySetCanceled();
        } else {
          completion.TrySetResult();
        }
      },
      timeout);
  return completion.GetTask();
}

std::size_t ManualResetEvent::RegisteredWaitCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->waits.size();
}

}  // namespace zembra::engine
