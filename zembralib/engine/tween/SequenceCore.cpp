/*
 * Plays a timeline by moving position_ from event to event instead of jumping a whole frame. Steps
 * are accepted while the sequence is playing; AdvanceTo turns elapsed time into timeline time and
 * PlayTo runs what is due. Steps can call back into the sequence, so advancing_ blocks nested
 * advances and holds back Release until the loop has unwound.
 */
#include "zembralib/engine/tween/SequenceCore.h"

#include <algorithm>

#include "zembralib/engine/core/Log.h"

namespace zembra::engine::detail {

namespace {
double TweenSpan(const TweenCore& t) { return t.delay + t.duration; }
}  // namespace

double SequenceCore::Duration() const {
  double end = appendAt_;
  for (const auto& e : entries_) end = std::max(end, e.tween ? e.at + TweenSpan(*e.tween) : e.at);
  return end;
}

bool SequenceCore::CanChange() const {
  if (state == State::Playing) return true;
  Log::Warning("A sequence that has ended cannot take more steps");
  return false;
}

bool SequenceCore::Add(double at, const std::shared_ptr<TweenCore>& tween, bool append) {
  if (!CanChange()) return false;
  if (!tween) {
    Log::Warning("An empty tween handle cannot join a sequence");
    return false;
  }
  // A tween must be untouched, because from here on its time is set from the sequence's position
  // alone.
  if (tween->nested || !tween->playing() || tween->begun || tween->elapsed > 0.0) {
    Log::Warning("A tween that has started, ended or joined a sequence cannot join another");
    return false;
  }
  if (append) at = Duration();
  tween->nested = true;
  tween->elapsed = 0.0;
  entries_.push_back({std::max(0.0, at), tween, nullptr});
  if (append) appendAt_ = at + TweenSpan(*tween);
  return true;
}

bool SequenceCore::AddCallback(double at, std::function<void()> callback, bool append) {
  if (!CanChange()) return false;
  if (append) at = Duration();
  entries_.push_back({std::max(0.0, at), nullptr, std::move(callback)});
  if (append) appendAt_ = std::max(appendAt_, at);
  return true;
}

void SequenceCore::AddInterval(double seconds) {
  if (!CanChange()) return;
  appendAt_ = Duration() + std::max(0.0, seconds);
}

// Strictly after position, so each stop makes progress; limit is returned when no event comes
// sooner.
double SequenceCore::NextEventAfter(double position, double limit) const {
  double next = limit;
  auto consider = [&](double t) {
    if (t > position && t < next) next = t;
  };
  for (const auto& e : entries_) {
    consider(e.at);
    if (e.tween) {
      consider(e.at + e.tween->delay);
      consider(e.at + TweenSpan(*e.tween));
    }
  }
  return next;
}

// Going from 0 to 1 with events at 0.3 and 0.7 stops at 0.3, 0.7 and 1, rescanning the entries
// each time.
void SequenceCore::PlayTo(double to) {
  while (state == State::Playing) {
    // Worked out on every pass, since a step may request completion or lengthen the timeline.
    if (completeRequested_) to = std::max(to, Duration());
    const double step = NextEventAfter(position_, std::max(to, position_));
    position_ = std::max(position_, step);
    // Index loop, copying what it needs: steps may append to this sequence.
    for (std::size_t i = 0; i < entries_.size() && state == State::Playing; ++i) {
      const double at = entries_[i].at;
      // The tolerance lets an entry count as due despite rounding in the summed times.
      if (at > position_ + 1e-9) continue;
      if (auto tween = entries_[i].tween) {
        tween->AdvanceTo(position_ - at);
      } else if (!entries_[i].fired) {
        // Set before the call, as later stops scan this entry again and must not repeat it.
        entries_[i].fired = true;
        auto callback = entries_[i].callback;
        if (callback) CallGuarded(callback);
      }
    }
    if (position_ >= to && !completeRequested_) return;
    if (completeRequested_ && position_ >= Duration()) return;
  }
}

void SequenceCore::AdvanceTo(double to) {
  if (state != State::Playing || advancing_) return;
  // Keeps the sequence alive if a callback drops the last handle to it.
  auto self = shared_from_this();
  elapsed = to;
  if (elapsed + 1e-9 < delay && !completeRequested_) return;
  advancing_ = true;
  PlayTo(std::max(0.0, elapsed - delay));
  advancing_ = false;
  // A kill made by one of the steps could not release the entries mid-loop, so it happens here.
  if (state != State::Playing) {
    Release();
    return;
  }
  if (position_ >= Duration() - 1e-9) FinishComplete();
}

void SequenceCore::Kill(bool complete) {
  if (state != State::Playing) return;
  if (complete) {
    completeRequested_ = true;
    // From inside one of its own steps, the running advance finishes the timeline.
    if (!advancing_) AdvanceTo(std::max(elapsed, delay + Duration()));
    return;
  }
  state = State::Killed;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (auto tween = entries_[i].tween) tween->Kill(false);
  if (!advancing_) Release();
}

// Removes no entries itself, so the rest of the timeline plays on around the killed tweens.
int SequenceCore::KillNested(const void* target, bool complete) {
  int killed = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    auto tween = entries_[i].tween;
    if (tween && tween->target == target && tween->playing()) {
      tween->Kill(complete);
      ++killed;
    }
  }
  return killed;
}

void SequenceCore::Release() {
  if (advancing_) return;
  onComplete = nullptr;
  for (auto& e : entries_) {
    if (e.tween && e.tween->playing()) e.tween->Kill(false);
  }
  entries_.clear();
}

}  // namespace zembra::engine::detail
