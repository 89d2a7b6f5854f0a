/*
 * Steps the free-running tweens and sequences once per AfterUpdate, then drops those that have
 * ended or joined a sequence. While stepping, additions go to incoming_ and merge into active_
 * afterwards, so callbacks can start tweens without disturbing the loop. Killing an item leaves it
 * in its list until a step ends.
 */
#include "zembralib/engine/tween/TweenManager.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"

namespace zembra::engine {

namespace {
bool Finished(const std::shared_ptr<detail::Playable>& p) { return !p->playing() || p->nested; }
}  // namespace

TweenManager::~TweenManager() {
  // Handles may outlive the engine: leave them reading as killed, holding nothing.
  for (auto* list : {&active_, &incoming_}) {
    for (auto& p : *list) {
      if (p->playing()) p->state = detail::Playable::State::Killed;
      p->Release();
    }
  }
}

void TweenManager::Add(std::shared_ptr<detail::Playable> item) {
  if (!item) return;
  if (Engine::HasCurrent()) {
    const auto& engine = Engine::Current();
    // Flags items created in this frame before the tween step: its dt covers time before they
    // existed, so that step advances them by nothing. Items added during or after the step get the
    // next frame's full dt.
    if (engine.inFrame() && lastAdvancedFrame_ != engine.clock().frameCount) item->skipFirstAdvance = true;
  }
  (advancing_ ? incoming_ : active_).push_back(std::move(item));
}

void TweenManager::AfterUpdate(float dt) {
  // Recorded before the loop so that items added by callbacks during it are not flagged to skip
  // the next frame's time.
  if (Engine::HasCurrent()) lastAdvancedFrame_ = Engine::Current().clock().frameCount;
  advancing_ = true;
  // Index loop: nothing joins active_ while advancing (new items wait in incoming_).
  for (std::size_t i = 0; i < active_.size(); ++i) {
    auto item = active_[i];
    if (Finished(item)) continue;
    if (item->skipFirstAdvance) {
      item->skipFirstAdvance = false;
      detail::CallGuarded([&] { item->AdvanceTo(item->elapsed); });
    } else {
      detail::CallGuarded([&] { item->Advance(dt); });
    }
  }
  advancing_ = false;
  std::erase_if(active_, Finished);
  for (auto& item : incoming_)
    if (!Finished(item)) active_.push_back(std::move(item));
  incoming_.clear();
}

std::vector<std::shared_ptr<detail::Playable>> TweenManager::Snapshot() const {
  std::vector<std::shared_ptr<detail::Playable>> all = active_;
  all.insert(all.end(), incoming_.begin(), incoming_.end());
  return all;
}

int TweenManager::Kill(const void* target, bool complete) {
  if (!target) return 0;
  int killed = 0;
  // A snapshot: completion callbacks may create or kill tweens meanwhile.
  for (auto& item : Snapshot()) {
    // A completion callback run earlier in this loop may have ended the item since the snapshot,
    // so it is rechecked and not counted.
    if (item->nested || !item->playing()) continue;
    if (item->target == target) {
      item->Kill(complete);
      ++killed;
    } else {
      killed += item->KillNested(target, complete);
    }
  }
  return killed;
}

void TweenManager::KillAll(bool complete) {
  for (auto& item : Snapshot())
    if (!item->nested) item->Kill(complete);
}

std::size_t TweenManager::ActiveCount() const {
  std::size_t n = 0;
  for (auto& item : Snapshot())
    if (!Finished(item)) ++n;
  return n;
}

}  // namespace zembra::engine
