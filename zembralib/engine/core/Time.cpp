/*
 * Answers time queries from the current engine's clock and platform, and changes the fixed step
 * and time scale through the engine's mutable clock.
 */
#include "zembralib/engine/core/Time.h"

#include "zembralib/engine/core/Engine.h"

namespace zembra::engine {

namespace {
// Fetched anew on each call, so answers follow whichever engine is current.
const Engine::Clock& C() { return Engine::Current().clock(); }
}  // namespace

float Time::time() { return static_cast<float>(C().inFixedStep ? C().fixedTime : C().time); }
float Time::deltaTime() { return static_cast<float>(C().inFixedStep ? C().fixedDeltaTime : C().deltaTime); }
float Time::unscaledTime() { return static_cast<float>(C().unscaledTime); }
float Time::unscaledDeltaTime() { return static_cast<float>(C().unscaledDeltaTime); }
float Time::fixedDeltaTime() { return static_cast<float>(C().fixedDeltaTime); }
void Time::SetFixedDeltaTime(float seconds) {
  // A zero or negative step is ignored and the old one stays.
  if (seconds > 0) Engine::Current().mutableClock().fixedDeltaTime = seconds;
}
double Time::realtimeSinceStartup() { return Engine::Current().platform().Now(); }
float Time::timeScale() { return static_cast<float>(C().timeScale); }
// Zero is accepted; -0.5 is stored as 0.
void Time::SetTimeScale(float scale) { Engine::Current().mutableClock().timeScale = scale < 0 ? 0 : scale; }
long Time::frameCount() { return C().frameCount; }

}  // namespace zembra::engine
