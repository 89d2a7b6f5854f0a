/*
 * Keeps one sorted vector of components per frame hook and uses binary search on the run-order key
 * to insert and remove. Refresh compares a component's state with its listedHooks_ bits and edits
 * just the lists that differ. A pause goes through its own flag, hooksPausedInLists_, updated at
 * once or, while a pass runs, from a queue that the next Run applies first.
 */
#include "zembralib/engine/core/FrameHookLists.h"

#include <algorithm>

namespace zembra::engine {

// Works even when the key's own component has left the list: with keys (0,3), (0,7), (5,1), the
// key (0,3) gives index 1, and (0,4) does too.
std::size_t FrameHookLists::FirstAfter(const std::vector<Component*>& items, const Key& key) {
  const auto at = std::upper_bound(items.begin(), items.end(), key,
                                   [](const Key& k, const Component* c) { return k < KeyOf(*c); });
  return static_cast<std::size_t>(at - items.begin());
}

void FrameHookLists::Insert(std::vector<Component*>& items, Component& c) {
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(FirstAfter(items, KeyOf(c))), &c);
}

void FrameHookLists::Erase(std::vector<Component*>& items, Component& c) {
  const Key key = KeyOf(c);
  const auto at = std::lower_bound(items.begin(), items.end(), key,
                                   [](const Component* e, const Key& k) { return KeyOf(*e) < k; });
  // When c is not listed, lower_bound lands on the next component in run order, which must stay.
  if (at != items.end() && *at == &c) items.erase(at);
}

void FrameHookLists::Refresh(Component& c) {
  const bool callable = c.started_ && c.onEnableCalled_ && !c.destroyed_ && !c.hooksPausedInLists_;
  for (int h = 0; h < Component::kFrameHookCount; ++h) {
    const auto bit = static_cast<std::uint8_t>(1u << h);
    const bool wanted = callable && !(c.unusedHooks_ & bit);
    const bool listed = (c.listedHooks_ & bit) != 0;
    if (wanted == listed) continue;
    if (wanted) {
      Insert(lists_[h], c);
      c.listedHooks_ |= bit;
    } else {
      Erase(lists_[h], c);
      c.listedHooks_ &= static_cast<std::uint8_t>(~bit);
    }
  }
}

void FrameHookLists::PauseChanged(Component& c) {
  if (running_ == 0) {
    ApplyPause(c);
    return;
  }
  if (c.pauseQueued_) return;
  c.pauseQueued_ = true;
  pendingPauses_.push_back(c.weak_from_this());
}

void FrameHookLists::ApplyPause(Component& c) {
  c.pauseQueued_ = false;
  // A pause undone within the same pass leaves both flags equal, so the lists are not touched.
  if (c.hooksPausedInLists_ == c.hooksPaused_) return;
  c.hooksPausedInLists_ = c.hooksPaused_;
  Refresh(c);
}

void FrameHookLists::ApplyPendingPauses() {
  if (pendingPauses_.empty()) return;
  auto pending = std::move(pendingPauses_);
  pendingPauses_.clear();
  for (auto& weak : pending)
    if (auto c = weak.lock()) ApplyPause(*c);
}

}  // namespace zembra::engine
