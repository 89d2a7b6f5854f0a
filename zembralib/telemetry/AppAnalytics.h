#pragma once
// Reports the application's life as analytics events: "app.open" when it is
// created (once, on the library's root object, before the first scene), an
// "app.keepalive" every KeepAliveIntervalSeconds of real time while frames
// run, pause and resume, loss and gain of focus, and "app.close" at quit. It
// also tells the session bookkeeping when the application goes inactive and
// comes back: events sent after coming back carry the new session when the
// absence was long enough, while "app.lose_focus" and "app.pause" belong to
// the session that is ending.
// Runs before the ordinary components (execution order -500).
#include "zembralib/core/SingletonDontDestroy.h"

namespace zembra {

class AppAnalytics : public SingletonDontDestroy<AppAnalytics> {
 public:
  float KeepAliveIntervalSeconds = 60.0f;

  int ExecutionOrder() const override { return -500; }
  void Awake() override;
  void Update() override;
  void OnApplicationFocus(bool hasFocus) override;
  void OnApplicationPause(bool pauseStatus) override;
  void OnApplicationQuit() override;

  // Real time (seconds since start-up) of the last keep-alive, or 0.
  float time = 0.0f;
  // The last states the engine reported; the application starts focused and running.
  bool isPaused = false;
  bool isFocused = true;
};

}  // namespace zembra
