#pragma once
// For each per-frame hook (FixedUpdate, Update, LateUpdate, OnGUI), the
// components its pass calls, in run order (execution order, then creation
// order). The lists are kept up to date as components change, so a frame
// costs nothing for a component with nothing to do: one that does not
// override the hook, has paused its frame hooks, is disabled or inactive, is
// not started yet or is destroyed is on no list, and a tower of placed bricks
// is never walked.
//
// A component is on a hook's list while it is started, between OnEnable and
// OnDisable, not destroyed, not paused, and has not shown that it leaves the
// hook to the base class. The engine calls Refresh after each change of those
// (PauseChanged for pausing), so a pass sees what a walk over every component
// checking each in turn would see: a component that becomes callable during a
// pass is called in it if its turn is still to come, one that stops before
// its turn is skipped. Pausing and resuming take effect from the next pass on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Component.h"

namespace zembra::engine {

class FrameHookLists {
 public:
  using Hook = Component::FrameHook;

  // Run order: ascending execution order, then creation order.
  static bool RunsBefore(const Component* a, const Component* b) { return KeyOf(*a) < KeyOf(*b); }

  // Puts c on, or takes it off, each list to match its state now.
  void Refresh(Component& c);
  // c paused or resumed its frame hooks: the lists follow now, or when a
  // pass is under way, at the start of the next one.
  void PauseChanged(Component& c);

  // Calls f on each component of the hook's list, in order. Not re-entrant
  // (the engine walks every component in a nested pass).
  template <class F>
  void Run(Hook hook, F&& f) {
    ApplyPendingPauses();
    const std::vector<Component*>& items = lists_[hook];
    const RunningPass pass(running_);
    for (std::size_t i = 0; i < items.size();) {
      Component& c = *items[i];
      const Key key = KeyOf(c);
      f(c);
      // The call may have put components on the list or taken them off (c
      // included): go on with the first one after c in run order.
      i = (i < items.size() && KeyOf(*items[i]) == key) ? i + 1 : FirstAfter(items, key);
    }
  }

  // How many components the hook's pass would call (tests, diagnostics).
  std::size_t size(Hook hook) const { return lists_[hook].size(); }

 private:
  // Run order: execution order, then creation serial (unique per component).
  using Key = std::pair<int, std::uint64_t>;
  struct RunningPass {
    explicit RunningPass(int& n) : count(n) { ++count; }
    ~RunningPass() { --count; }
    int& count;
  };
  static Key KeyOf(const Component& c) { return {c.order_, c.serial_}; }
  static std::size_t FirstAfter(const std::vector<Component*>& items, const Key& key);
  static void Insert(std::vector<Component*>& items, Component& c);
  static void Erase(std::vector<Component*>& items, Component& c);
  void ApplyPause(Component& c);
  void ApplyPendingPauses();

  std::vector<Component*> lists_[Component::kFrameHookCount];
  std::vector<std::weak_ptr<Component>> pendingPauses_;
  int running_ = 0;
};

}  // namespace zembra::engine
