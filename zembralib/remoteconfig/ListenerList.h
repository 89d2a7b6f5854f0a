#pragma once
// The listeners of one event. Adding and removing are safe from any thread
// and may happen while the event is being raised: raising walks a snapshot,
// and changes replace the list whole (copy on write).
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zembra {

template <class Arg>
class ListenerList {
 public:
  using Listener = std::function<void(const Arg&)>;
  // Names one added listener, for removing it.
  using Id = std::uint64_t;

  Id Add(Listener listener) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Entries>(*entries_);
    const Id id = nextId_++;
    next->push_back({id, std::move(listener)});
    entries_ = std::move(next);
    return id;
  }

  // True when the listener was there.
  bool Remove(Id id) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Entries>(*entries_);
    const auto before = next->size();
    std::erase_if(*next, [id](const Entry& e) { return e.id == id; });
    if (next->size() == before) return false;
    entries_ = std::move(next);
    return true;
  }

  bool HasListeners() const { return !Snapshot()->empty(); }

  // Calls every listener in the order added. One listener's error does not
  // keep the others from being told; the first error is rethrown at the end.
  void Raise(const Arg& arg) const {
    std::exception_ptr firstError;
    // Held for the whole walk: a concurrent change replaces the list, and
    // this reference keeps the one being walked alive.
    const std::shared_ptr<const Entries> entries = Snapshot();
    for (const Entry& entry : *entries) {
      try {
        entry.listener(arg);
      } catch (...) {
        if (!firstError) firstError = std::current_exception();
      }
    }
    if (firstError) std::rethrow_exception(firstError);
  }

 private:
  struct Entry {
    Id id;
    Listener listener;
  };
  using Entries = std::vector<Entry>;

  std::shared_ptr<const Entries> Snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  mutable std::mutex mutex_;
  std::shared_ptr<const Entries> entries_ = std::make_shared<Entries>();
  Id nextId_ = 1;
};

}  // namespace zembra
