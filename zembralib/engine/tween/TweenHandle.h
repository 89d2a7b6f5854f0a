#pragma once
// A game's hold on one tween. Copies share the tween; a handle stays safe to
// use after the tween has ended (it then reads as inactive and ignores
// settings). A default handle refers to no tween and does nothing.
#include <functional>
#include <memory>

#include "zembralib/engine/tween/Ease.h"

namespace zembra::engine {

namespace detail {
class TweenCore;
}

class TweenHandle {
 public:
  TweenHandle() = default;
  explicit TweenHandle(std::shared_ptr<detail::TweenCore> core) : core_(std::move(core)) {}

  // Seconds of game time before the tween begins and reads its start value.
  // Ignored once it has begun.
  TweenHandle& SetDelay(float seconds);
  // Default: OutQuad.
  TweenHandle& SetEase(Ease ease);
  // Called once, when the tween reaches its end (or is killed with complete).
  TweenHandle& OnComplete(std::function<void()> callback);
  // What Tween::Kill(target) matches; position and alpha tweens already have one.
  TweenHandle& SetTarget(const void* target);

  // Stops the tween where it is; with complete, first jumps to the end value
  // and runs the completion callback.
  void Kill(bool complete = false);

  // Waiting for its delay or running.
  bool IsActive() const;
  // Reached its end (or was killed with complete).
  bool IsComplete() const;
  float Duration() const;
  float Delay() const;
  const void* Target() const;

  explicit operator bool() const { return static_cast<bool>(core_); }
  const std::shared_ptr<detail::TweenCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::TweenCore> core_;
};

}  // namespace zembra::engine
