#pragma once
// A timeline of tweens, callbacks and waits, driven by the tween manager.
// Tweens placed in a sequence are played by it: each begins (reading its
// start value) at its place on the timeline plus its own delay. Events are
// played in time order, even when one frame passes several; events at the
// same time run in the order they were added. Copies share the sequence; a
// handle stays safe to use after it has ended.
#include <functional>
#include <memory>

#include "zembralib/engine/tween/TweenHandle.h"

namespace zembra::engine {

namespace detail {
class SequenceCore;
}

class Sequence {
 public:
  Sequence() = default;
  explicit Sequence(std::shared_ptr<detail::SequenceCore> core) : core_(std::move(core)) {}

  // At the end of the timeline so far.
  Sequence& Append(const TweenHandle& tween);
  // At `atTime` seconds from the timeline's start; does not move the end.
  Sequence& Insert(float atTime, const TweenHandle& tween);
  Sequence& AppendCallback(std::function<void()> callback);
  Sequence& InsertCallback(float atTime, std::function<void()> callback);
  // A wait at the end of the timeline.
  Sequence& AppendInterval(float seconds);

  // Seconds of game time before the timeline starts.
  Sequence& SetDelay(float seconds);
  Sequence& SetTarget(const void* target);
  // Called once, when the timeline has played to its end.
  Sequence& OnComplete(std::function<void()> callback);
  // Stops the sequence and its tweens; with complete, first plays the rest of
  // the timeline at once (every remaining tween ends, every callback runs).
  void Kill(bool complete = false);

  // Timeline length in seconds (its delay not included).
  float Duration() const;
  bool IsActive() const;
  bool IsComplete() const;

  explicit operator bool() const { return static_cast<bool>(core_); }

 private:
  std::shared_ptr<detail::SequenceCore> core_;
};

}  // namespace zembra::engine
