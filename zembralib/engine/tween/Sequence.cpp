/*
 * Forwards calls on a handle to the core it shares with its copies. An empty handle ignores them
 * and still returns itself, so chains keep working. The core decides whether a timeline step is
 * accepted, while the delay, target and completion setters check its state here.
 */
#include "zembralib/engine/tween/Sequence.h"

#include <cmath>

#include "zembralib/engine/tween/SequenceCore.h"

namespace zembra::engine {

namespace {
// Negative, infinite and NaN times all become 0, so the core's time comparisons stay meaningful.
double Seconds(float s) { return std::isfinite(s) && s > 0.0f ? s : 0.0; }
}  // namespace

Sequence& Sequence::Append(const TweenHandle& tween) {
  // The 0.0 is a placeholder: with the append flag set, the core replaces it with the current end.
  if (core_) core_->Add(0.0, tween.core(), true);
  return *this;
}

Sequence& Sequence::Insert(float atTime, const TweenHandle& tween) {
  if (core_) core_->Add(Seconds(atTime), tween.core(), false);
  return *this;
}

Sequence& Sequence::AppendCallback(std::function<void()> callback) {
  if (core_) core_->AddCallback(0.0, std::move(callback), true);
  return *this;
}

Sequence& Sequence::InsertCallback(float atTime, std::function<void()> callback) {
  if (core_) core_->AddCallback(Seconds(atTime), std::move(callback), false);
  return *this;
}

Sequence& Sequence::AppendInterval(float seconds) {
  if (core_) core_->AddInterval(Seconds(seconds));
  return *this;
}

Sequence& Sequence::SetDelay(float seconds) {
  // Changing the delay after time has advanced would shift the timeline under steps already
  // played.
  if (core_ && core_->playing() && core_->elapsed <= 0.0) core_->delay = Seconds(seconds);
  return *this;
}

Sequence& Sequence::SetTarget(const void* target) {
  if (core_ && core_->playing()) core_->target = target;
  return *this;
}

Sequence& Sequence::OnComplete(std::function<void()> callback) {
  if (core_ && core_->playing()) core_->onComplete = std::move(callback);
  return *this;
}

void Sequence::Kill(bool complete) {
  if (core_) core_->Kill(complete);
}

float Sequence::Duration() const { return core_ ? static_cast<float>(core_->Duration()) : 0.0f; }
bool Sequence::IsActive() const { return core_ && core_->playing(); }
bool Sequence::IsComplete() const { return core_ && core_->state == detail::Playable::State::Complete; }

}  // namespace zembra::engine
