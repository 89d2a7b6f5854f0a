#pragma once
// Advances every free-running tween and sequence once per frame, on the main
// thread, by the game clock's delta (after Update, before LateUpdate).
// Reached through Engine::Current().GetOrAddSystem<TweenManager>(); the Tween
// functions do that for you.
#include <cstddef>
#include <memory>
#include <vector>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/tween/Playable.h"

namespace zembra::engine {

class TweenManager : public EngineSystem {
 public:
  TweenManager() = default;
  ~TweenManager() override;
  TweenManager(const TweenManager&) = delete;
  TweenManager& operator=(const TweenManager&) = delete;

  void AfterUpdate(float dt) override;

  // Takes a new tween or sequence; it is first advanced in this frame's
  // tween step (by nothing, if created during this frame) or the next.
  void Add(std::shared_ptr<detail::Playable> item);
  // Kills every tween and sequence of target, and tweens of target inside
  // sequences. Returns how many. A null target kills nothing.
  int Kill(const void* target, bool complete = false);
  void KillAll(bool complete = false);
  // Tweens and sequences still running, tweens inside sequences not counted.
  std::size_t ActiveCount() const;

 private:
  std::vector<std::shared_ptr<detail::Playable>> Snapshot() const;

  std::vector<std::shared_ptr<detail::Playable>> active_;
  // Added while the manager advances; joins at the end of the step.
  std::vector<std::shared_ptr<detail::Playable>> incoming_;
  bool advancing_ = false;
  long lastAdvancedFrame_ = -1;
};

}  // namespace zembra::engine
