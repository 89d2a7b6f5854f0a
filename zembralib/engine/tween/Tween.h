#pragma once
// Making tweens and sequences. Every tween runs on the main thread, advanced
// once per frame by the game clock after Update; its start value is read when
// it begins (after its delay), so changes made during the delay count.
// The default easing is OutQuad (see Ease.h).
//
//   Tween::To([&] { return x; }, [&](float v) { x = v; }, 1.0f, 0.5f)
//       .SetDelay(0.3f).SetEase(Ease::Linear).OnComplete([] { ... });
//   Tween::Move(brick.transform(), target, 0.5f).SetEase(Ease::OutCubic);
//   Tween::Fade(canvasGroup, 0.0f, 0.2f);   // `float alpha`, or GetAlpha/SetAlpha
//   auto seq = Tween::Sequence();
//   seq.AppendInterval(1.0f).AppendCallback(play).Append(Tween::Fade(title, 1, 1));
//
// Position tweens target their Transform and alpha tweens their object, for
// Tween::Kill(target). A tween whose object has been destroyed stops by
// itself, without its completion callback. What a getter, setter or callback
// throws is logged and never stops other tweens; callbacks may create and
// kill tweens freely.
#include <functional>
#include <memory>
#include <type_traits>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/tween/Ease.h"
#include "zembralib/engine/tween/Sequence.h"
#include "zembralib/engine/tween/TweenHandle.h"

namespace zembra::engine {

class Transform;

class Tween {
 public:
  // From getter() (read when the tween begins) to endValue in duration seconds.
  // Throws ArgumentError for an empty getter or setter; a negative duration counts as 0.
  static TweenHandle To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                        float duration);
  static TweenHandle To(std::function<Vec3()> getter, std::function<void(Vec3)> setter, Vec3 endValue,
                        float duration);

  // World position; stops when the transform's object is destroyed.
  static TweenHandle Move(Transform& transform, Vec3 endValue, float duration);
  // Position relative to the parent.
  static TweenHandle MoveLocal(Transform& transform, Vec3 endValue, float duration);

  // Alpha of anything with a `float alpha` member, or else GetAlpha() and
  // SetAlpha(float) (canvas groups, sprites...). A component target stops
  // when the component is destroyed.
  template <class T>
    requires requires(T& t) { t.alpha = 1.0f; } || requires(T& t) { t.SetAlpha(t.GetAlpha()); }
  static TweenHandle Fade(T& target, float endValue, float duration) {
    std::function<bool()> alive;
    if constexpr (std::is_base_of_v<Component, T>) {
      std::weak_ptr<Component> weak = static_cast<Component&>(target).weak_from_this();
      if (!weak.expired()) alive = [weak] { return !weak.expired(); };
    }
    if constexpr (requires { target.alpha = 1.0f; }) {
      return MakeFloat([&target] { return static_cast<float>(target.alpha); },
                       [&target](float a) { target.alpha = a; }, endValue, duration, &target, std::move(alive));
    } else {
      return MakeFloat([&target] { return static_cast<float>(target.GetAlpha()); },
                       [&target](float a) { target.SetAlpha(a); }, endValue, duration, &target, std::move(alive));
    }
  }
  static TweenHandle Fade(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                          float duration);

  // An empty timeline; it starts playing at once (an empty one completes on
  // its first step).
  static engine::Sequence Sequence();

  // Kills every tween and sequence whose target is target (tweens inside
  // sequences included). Returns how many were killed.
  static int Kill(const void* target, bool complete = false);

 private:
  static TweenHandle MakeFloat(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                               float duration, const void* target, std::function<bool()> alive);
};

}  // namespace zembra::engine
