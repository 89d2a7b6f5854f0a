#pragma once
// ManualResetEvent: a flag that stays set until reset, with blocking waits
// (tests only) and non-blocking waits: a callback registered to run on the
// thread pool when the event is set or a time limit passes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "zembralib/engine/tasks/Task.h"
#include "zembralib/engine/tasks/TimerQueue.h"

namespace zembra::engine {

namespace detail {
struct EventState;
}

// One registered wait. Dropping the object does NOT remove the wait (it
// still fires once); call Unregister to remove it.
class WaitRegistration {
 public:
  WaitRegistration() = default;
  WaitRegistration(std::weak_ptr<detail::EventState> event, std::uint64_t id)
      : event_(std::move(event)), id_(id) {}

  // Removes the wait if it has not fired yet; true when its callback will
  // now never run. Safe to call after it fired (returns false). It does not
  // wait for a callback that is already running.
  bool Unregister();
  // True until the wait fires or is unregistered.
  bool IsRegistered() const;

 private:
  std::weak_ptr<detail::EventState> event_;
  std::uint64_t id_ = 0;
};

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false);
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Sets the event and fires every registered wait (callbacks with timedOut = false).
  void Set();
  void Reset();
  bool IsSet() const;

  // Blocking waits, for tests only: true when the event was set in time.
  bool WaitOne(std::chrono::milliseconds timeout) const;
  void WaitOne() const;

  // Runs `callback` once on a pool thread: with false when the event is set
  // (soon, when it is set already), with true when `timeout` passes first
  // (nullopt waits without limit). A negative timeout is an ArgumentError.
  WaitRegistration RegisterWaitForSingleObject(std::function<void(bool timedOut)> callback,
                                               std::optional<std::chrono::milliseconds> timeout);

  // A task that completes when the event is set (at once when set already)
  // and ends cancelled (OperationCanceledError) when `timeout` passes first;
  // its wait registration is gone either way.
  Task<> WaitAsync(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Waits registered and not yet fired.
  std::size_t RegisteredWaitCount() const;

 private:
  std::shared_ptr<detail::EventState> state_;
};

namespace detail {

struct EventState {
  struct Wait {
    std::function<void(bool)> callback;
    TimerQueue::TimerId timer;
  };

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool set = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Wait> waits;

  // Removes wait `id`; the removed wait, or none when it was not there.
  std::optional<Wait> Take(std::uint64_t id);
  void TimedOut(std::uint64_t id);
};

}  // namespace detail
}  // namespace zembra::engine
