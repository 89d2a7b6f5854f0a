/*
 * Runs the engine on a virtual clock with scripted input instead of a window. The Schedule calls
 * feed one time-ordered queue, and PollEvents delivers what is due to the engine or its Input,
 * after first releasing the presses of the poll before. WaitForNextFrame never sleeps; it only
 * moves the clock, which decides what the next poll finds due.
 */
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

void HeadlessPlatform::Schedule(Event e) {
  // Inserting after equal times keeps events of the same moment in the order they were scheduled.
  auto pos = std::upper_bound(events_.begin(), events_.end(), e.at,
                              [](double at, const Event& other) { return at < other.at; });
  events_.insert(pos, e);
}

void HeadlessPlatform::ScheduleTap(double at, Vec2 position) {
  // A negative x, as in the default argument, means the screen centre: 540 by 960 gives (270,
  // 480).
  if (position.x < 0) position = screen_ * 0.5f;
  Schedule({at, Kind::Tap, position});
}

void HeadlessPlatform::ScheduleKey(double at, Key key) { Schedule({at, Kind::Key, {}, key}); }
void HeadlessPlatform::ScheduleFocus(double at, bool hasFocus) { Schedule({at, Kind::Focus, {}, Key::Space, hasFocus}); }
void HeadlessPlatform::SchedulePause(double at, bool paused) { Schedule({at, Kind::Pause, {}, Key::Space, paused}); }
void HeadlessPlatform::ScheduleQuit(double at) { Schedule({at, Kind::Quit}); }

bool HeadlessPlatform::OpenURL(const std::string& url) {
  openedUrls_.push_back(url);
  Log::Info("Headless: no browser to open " + url);
  return true;
}

void HeadlessPlatform::PollEvents(Engine& engine) {
  Input& input = engine.input();
  // Presses from the previous frame are released now, so each is one tap.
  if (releasePointer_) {
    input.ReleasePointer(input.pointerPosition());
    releasePointer_ = false;
  }
  for (Key k : releaseKeys_) input.ReleaseKey(k);
  releaseKeys_.clear();

  std::size_t delivered = 0;
  // The small tolerance keeps rounding in the summed frame times from delaying an event by a
  // frame.
  for (; delivered < events_.size() && events_[delivered].at <= now_ + 1e-9; ++delivered) {
    const Event e = events_[delivered];
    switch (e.kind) {
      case Kind::Tap:
        input.PressPointer(e.position);
        releasePointer_ = true;
        break;
      case Kind::Key:
        input.PressKey(e.key);
        releaseKeys_.push_back(e.key);
        break;
      case Kind::Focus: engine.NotifyFocus(e.flag); break;
      case Kind::Pause: engine.NotifyPause(e.flag); break;
      case Kind::Quit: engine.RequestQuit(); break;
    }
  }
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(delivered));
}

void HeadlessPlatform::WaitForNextFrame(double frameStart, double targetFrameTime) {
  // The clock never runs backwards: after AdvanceClock has passed the frame's end, the later time
  // stands.
  now_ = std::max(now_, frameStart + targetFrameTime);
}

}  // namespace zembra::engine
