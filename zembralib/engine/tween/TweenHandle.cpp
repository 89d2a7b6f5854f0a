/*
 * Forwards settings and queries to the shared TweenCore, with a null check so that a default
 * handle does nothing and reads as zero, null or false. Setters act only while the tween is
 * playing, and return the handle for chaining.
 */
#include "zembralib/engine/tween/TweenHandle.h"

#include <cmath>

#include "zembralib/engine/tween/TweenCore.h"

namespace zembra::engine {

namespace {
double NonNegative(float seconds) { return std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0; }
}  // namespace

TweenHandle& TweenHandle::SetDelay(float seconds) {
  // The delay is fixed once the tween has begun because progress is (elapsed - delay) / duration:
  // at elapsed 0.4 of 0.5, raising it from 0 to 0.3 would throw progress back from 0.8 to 0.2.
  if (core_ && core_->playing() && !core_->begun) core_->delay = NonNegative(seconds);
  return *this;
}

TweenHandle& TweenHandle::SetEase(Ease ease) {
  if (core_ && core_->playing()) core_->ease = ease;
  return *this;
}

TweenHandle& TweenHandle::OnComplete(std::function<void()> callback) {
  if (core_ && core_->playing()) core_->onComplete = std::move(callback);
  return *this;
}

TweenHandle& TweenHandle::SetTarget(const void* target) {
  if (core_ && core_->playing()) core_->target = target;
  return *this;
}

void TweenHandle::Kill(bool complete) {
  if (core_) core_->Kill(complete);
}

bool TweenHandle::IsActive() const { return core_ && core_->playing(); }
bool TweenHandle::IsComplete() const { return core_ && core_->state == detail::Playable::State::Complete; }
float TweenHandle::Duration() const { return core_ ? static_cast<float>(core_->duration) : 0.0f; }
float TweenHandle::Delay() const { return core_ ? static_cast<float>(core_->delay) : 0.0f; }
const void* TweenHandle::Target() const { return core_ ? core_->target : nullptr; }

}  // namespace zembra::engine
