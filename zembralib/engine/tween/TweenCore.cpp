/*
 * Drives one tween from waiting to ended. AdvanceTo waits out the delay, reads the start value
 * once, then writes eased values until Complete writes the exact end. Getter, setter and alive
 * calls all go through UserCall, whose false result means the tween is no longer playing and the
 * caller must stop there.
 */
#include "zembralib/engine/tween/TweenCore.h"

#include <exception>

#include "zembralib/engine/core/Log.h"

namespace zembra::engine::detail {

bool TweenCore::Alive() {
  if (!alive) return true;
  bool result = false;
  if (!UserCall([&] { result = alive(); })) return false;
  return result;
}

template <class F>
bool TweenCore::UserCall(F&& f) {
  const bool outer = !busy_;
  busy_ = true;
  bool ok = true;
  try {
    f();
  } catch (const std::exception& e) {
    Log::Exception(e);
    ok = false;
  } catch (...) {
    Log::Exception(std::current_exception());
    ok = false;
  }
  if (outer) busy_ = false;
  if (!ok && state == State::Playing) state = State::Killed;
  // Release ignores calls while busy_, so the closures are dropped here, after the outermost call
  // has returned, not while one is still executing.
  if (outer && state != State::Playing) Release();
  return ok && state == State::Playing;
}

void TweenCore::AdvanceTo(double to) {
  if (state != State::Playing || busy_) return;
  auto self = shared_from_this();
  elapsed = to;
  if (!Alive()) {
    Kill(false);
    return;
  }
  if (elapsed + 1e-9 < delay) return;
  if (!begun) {
    begun = true;
    if (!UserCall([&] { Begin(); })) return;
  }
  // With delay 0.3 and duration 0.5, elapsed 0.55 gives t = 0.5; the 1e-9 margin below absorbs
  // rounding just short of the end.
  const double t = duration > 0.0 ? (elapsed - delay) / duration : 1.0;
  if (t >= 1.0 - 1e-9 || completeRequested_) {
    Complete();
    return;
  }
  if (!UserCall([&] { Write(EaseValue(ease, static_cast<float>(t))); })) return;
  if (completeRequested_) Complete();
}

void TweenCore::Complete() {
  if (state != State::Playing) return;
  if (!UserCall([&] { WriteEnd(); })) return;
  FinishComplete();
}

void TweenCore::Kill(bool complete) {
  if (state != State::Playing) return;
  if (busy_) {
    // Called from this tween's own getter or setter: settle once it returns.
    if (complete) {
      // If this is raised during Begin, AdvanceTo skips Write and goes straight to the end value.
      completeRequested_ = true;
    } else {
      state = State::Killed;
    }
    return;
  }
  auto self = shared_from_this();
  if (complete && Alive()) {
    if (!begun) {
      begun = true;
      if (!UserCall([&] { Begin(); })) return;
    }
    Complete();
    return;
  }
  if (state != State::Playing) return;
  state = State::Killed;
  Release();
}

void TweenCore::Release() {
  if (busy_) return;
  ReleaseValue();
  alive = nullptr;
  onComplete = nullptr;
}

}  // namespace zembra::engine::detail
