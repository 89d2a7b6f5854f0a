#pragma once
// The three clocks, as seen by game code during a frame:
//   time / deltaTime                 game clock (scaled), at the start of the frame
//   unscaledTime / unscaledDeltaTime the same without time scale
//   realtimeSinceStartup             the platform clock now (virtual when headless)
// During FixedUpdate, time is the fixed clock and deltaTime the fixed step.
namespace zembra::engine {

class Time {
 public:
  static float time();
  static float deltaTime();
  static float unscaledTime();
  static float unscaledDeltaTime();
  static float fixedDeltaTime();
  static void SetFixedDeltaTime(float seconds);
  static double realtimeSinceStartup();
  static float timeScale();
  static void SetTimeScale(float scale);
  static long frameCount();
};

}  // namespace zembra::engine
