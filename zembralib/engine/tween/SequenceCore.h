#pragma once
// Internal: a timeline of tweens and callbacks. Each tween starts at its
// place on the timeline (plus its own delay), reading its start value then;
// events are played in time order, and events at the same time in the order
// they were added.
#include <functional>
#include <memory>
#include <vector>

#include "zembralib/engine/tween/Playable.h"
#include "zembralib/engine/tween/TweenCore.h"

namespace zembra::engine::detail {

class SequenceCore final : public Playable {
 public:
  void AdvanceTo(double elapsed) override;
  void Kill(bool complete) override;
  int KillNested(const void* target, bool complete) override;
  void Release() override;

  // Timeline length: the later of the append point and the last event's end.
  double Duration() const;
  // False (and logs why) when the tween cannot join: it has started, ended,
  // or already belongs to a sequence, or this sequence has ended.
  bool Add(double at, const std::shared_ptr<TweenCore>& tween, bool append);
  bool AddCallback(double at, std::function<void()> callback, bool append);
  void AddInterval(double seconds);

 private:
  struct Entry {
    double at;
    std::shared_ptr<TweenCore> tween;
    std::function<void()> callback;
    bool fired = false;
  };

  bool CanChange() const;
  // Plays the timeline up to `to` (timeline seconds), event by event.
  void PlayTo(double to);
  double NextEventAfter(double position, double limit) const;

  std::vector<Entry> entries_;
  double appendAt_ = 0.0;
  // Timeline position reached; below zero before the first advance.
  double position_ = -1.0;
  bool advancing_ = false;
  bool completeRequested_ = false;
};

}  // namespace zembra::engine::detail
