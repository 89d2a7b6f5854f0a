#pragma once
// Internal: one tween from a start value (read when it begins, after its
// delay) to an end value over a duration, written through a setter.
#include <functional>
#include <utility>

#include "zembralib/engine/tween/Ease.h"
#include "zembralib/engine/tween/Playable.h"

namespace zembra::engine::detail {

class TweenCore : public Playable {
 public:
  void AdvanceTo(double elapsed) override;
  void Kill(bool complete) override;
  void Release() override;

  double duration = 0.0;
  Ease ease = kDefaultEase;
  bool begun = false;
  // Whether the animated thing still exists (a destroyed object ends its tweens).
  std::function<bool()> alive;

 protected:
  // Reads the start value.
  virtual void Begin() = 0;
  // Writes the value at eased share k of the way.
  virtual void Write(float k) = 0;
  // Writes the end value exactly.
  virtual void WriteEnd() = 0;
  virtual void ReleaseValue() = 0;

 private:
  bool Alive();
  // Runs a getter or setter call; a throw kills the tween.
  template <class F>
  bool UserCall(F&& f);
  void Complete();

  // Inside a getter or setter: what they ask for (kill, complete) waits until they return.
  bool busy_ = false;
  bool completeRequested_ = false;
};

// A tween of a value type V (float, Vec3) with V + (V - V) * float arithmetic.
template <class V>
class ValueTween final : public TweenCore {
 public:
  ValueTween(std::function<V()> getter, std::function<void(V)> setter, V end)
      : getter_(std::move(getter)), setter_(std::move(setter)), end_(end) {}

 protected:
  void Begin() override { start_ = getter_(); }
  void Write(float k) override { setter_(start_ + (end_ - start_) * k); }
  void WriteEnd() override { setter_(end_); }
  void ReleaseValue() override {
    getter_ = nullptr;
    setter_ = nullptr;
  }

 private:
  std::function<V()> getter_;
  std::function<void(V)> setter_;
  V start_{};
  V end_;
};

}  // namespace zembra::engine::detail
