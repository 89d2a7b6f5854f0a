/*
 * Builds tweens and sequences and hands them to the current engine's TweenManager, which does the
 * advancing. The single-value factories all pass through Make, which wraps a getter and setter in
 * a ValueTween and registers it before returning a handle. Registration does not advance the
 * tween, so settings chained on the returned handle are in place before its first step.
 */
#include "zembralib/engine/tween/Tween.h"

#include <cmath>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Transform.h"
#include "zembralib/engine/tween/SequenceCore.h"
#include "zembralib/engine/tween/TweenCore.h"
#include "zembralib/engine/tween/TweenManager.h"

namespace zembra::engine {

namespace {

TweenManager& Manager() { return Engine::Current().GetOrAddSystem<TweenManager>(); }

// NaN, infinities, zero and negatives all become 0, and a tween of duration 0 jumps to its end
// value on the first advance past its delay.
double Seconds(float s) { return std::isfinite(s) && s > 0.0f ? s : 0.0; }

template <class V>
TweenHandle Make(std::function<V()> getter, std::function<void(V)> setter, V endValue, float duration,
                 const void* target, std::function<bool()> alive) {
  if (!getter || !setter) throw ArgumentError("A tween needs both a getter and a setter");
  auto core = std::make_shared<detail::ValueTween<V>>(std::move(getter), std::move(setter), endValue);
  core->duration = Seconds(duration);
  core->target = target;
  core->alive = std::move(alive);
  Manager().Add(core);
  return TweenHandle(std::move(core));
}

// Alive while the transform's object exists and is not being destroyed.
std::function<bool()> ObjectAlive(Transform& transform) {
  Handle<GameObject> object = transform.gameObject().handle();
  // An empty predicate counts as alive, so without an object handle the tween is never stopped by
  // this check.
  if (!object) return nullptr;
  return [object] {
    // The handle is resolved again on every check, so an object that is gone and one marked
    // destroyed both answer false.
    GameObject* o = object.get();
    return o && !o->IsDestroyed();
  };
}

}  // namespace

TweenHandle Tween::To(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                      float duration) {
  return Make<float>(std::move(getter), std::move(setter), endValue, duration, nullptr, nullptr);
}

TweenHandle Tween::To(std::function<Vec3()> getter, std::function<void(Vec3)> setter, Vec3 endValue,
                      float duration) {
  return Make<Vec3>(std::move(getter), std::move(setter), endValue, duration, nullptr, nullptr);
}

TweenHandle Tween::Move(Transform& transform, Vec3 endValue, float duration) {
  // The closures hold a bare pointer; the ObjectAlive check runs before each advance touches it.
  Transform* t = &transform;
  return Make<Vec3>([t] { return t->position(); }, [t](Vec3 p) { t->SetPosition(p); }, endValue, duration, t,
                    ObjectAlive(transform));
}

TweenHandle Tween::MoveLocal(Transform& transform, Vec3 endValue, float duration) {
  Transform* t = &transform;
  return Make<Vec3>([t] { return t->localPosition; }, [t](Vec3 p) { t->localPosition = p; }, endValue, duration,
                    t, ObjectAlive(transform));
}

TweenHandle Tween::Fade(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                        float duration) {
  // No target is set, so Tween::Kill finds this tween only after SetTarget on the handle.
  return Make<float>(std::move(getter), std::move(setter), endValue, duration, nullptr, nullptr);
}

TweenHandle Tween::MakeFloat(std::function<float()> getter, std::function<void(float)> setter, float endValue,
                             float duration, const void* target, std::function<bool()> alive) {
  return Make<float>(std::move(getter), std::move(setter), endValue, duration, target, std::move(alive));
}

engine::Sequence Tween::Sequence() {
  auto core = std::make_shared<detail::SequenceCore>();
  Manager().Add(core);
  return engine::Sequence(std::move(core));
}

int Tween::Kill(const void* target, bool complete) {
  if (!Engine::HasCurrent()) return 0;
  // GetSystem, unlike the GetOrAddSystem in Manager, may return null: with no manager there is
  // nothing to kill, and none is created for it.
  auto* manager = Engine::Current().GetSystem<TweenManager>();
  return manager ? manager->Kill(target, complete) : 0;
}

}  // namespace zembra::engine
