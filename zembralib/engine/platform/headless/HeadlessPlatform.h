#pragma once
// The platform without a window: a virtual clock that advances exactly one
// target frame per frame, frames stepped as fast as the CPU allows, and
// scripted input and application events. The base of every game test and of
// `brimple --headless`.
#include <string>
#include <vector>

#include "zembralib/engine/core/Platform.h"
#include "zembralib/engine/input/Input.h"

namespace zembra::engine {

class HeadlessPlatform : public Platform {
 public:
  explicit HeadlessPlatform(Vec2 screenSize = {540.0f, 960.0f}) : screen_(screenSize) {}

  std::string Name() const override { return "Headless"; }
  bool IsHeadless() const override { return true; }
  double Now() override { return now_; }
  void PollEvents(Engine& engine) override;
  void WaitForNextFrame(double frameStart, double targetFrameTime) override;
  Vec2 ScreenSize() const override { return screen_; }
  // There is no browser: the address is remembered (tests read it) and logged.
  bool OpenURL(const std::string& url) override;
  const std::vector<std::string>& openedUrls() const { return openedUrls_; }

  // Scripted events, delivered at the first frame whose start is at or after
  // `at` (virtual seconds). A tap presses the primary pointer for one frame.
  void ScheduleTap(double at, Vec2 position = {-1.0f, -1.0f});
  void ScheduleKey(double at, Key key);
  void ScheduleFocus(double at, bool hasFocus);
  void SchedulePause(double at, bool paused);
  void ScheduleQuit(double at);
  // Same, on the next frame.
  void TapNextFrame(Vec2 position = {-1.0f, -1.0f}) { ScheduleTap(now_, position); }
  void KeyNextFrame(Key key) { ScheduleKey(now_, key); }

  // Moves the virtual clock on without running frames (a stall).
  void AdvanceClock(double seconds) { now_ += seconds; }

 private:
  enum class Kind { Tap, Key, Focus, Pause, Quit };
  struct Event {
    double at;
    Kind kind;
    Vec2 position{};
    Key key = Key::Space;
    bool flag = false;
  };
  void Schedule(Event e);

  Vec2 screen_;
  double now_ = 0.0;
  std::vector<Event> events_;  // sorted by time, stable
  bool releasePointer_ = false;
  std::vector<Key> releaseKeys_;
  std::vector<std::string> openedUrls_;
};

}  // namespace zembra::engine
