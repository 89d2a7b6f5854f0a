#pragma once
// Turns SDL events into engine input and notifications:
//   keys Space, Escape, F3, F11, Return (repeats ignored) -> Input keys;
//   mouse buttons left/right/middle -> pointer buttons 0/1/2;
//   the first finger down -> pointer button 0 until it lifts (other fingers ignored);
//   pointer positions -> drawable pixels from the bottom-left;
//   focus gained/lost -> Engine::NotifyFocus; minimised/restored -> Engine::NotifyPause;
//   window close / SDL_QUIT -> CloseRequested for the platform to act on.
#include <SDL_events.h>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Engine;

enum class SdlEventResult { Handled, Ignored, CloseRequested };

class SdlEventMapper {
 public:
  // windowSize: in screen coordinates (mouse events); drawable: in pixels.
  SdlEventResult Apply(const SDL_Event& event, Engine& engine, Vec2 windowSize, Vec2 drawable);

  bool minimised() const { return minimised_; }

 private:
  bool minimised_ = false;
  bool fingerDown_ = false;
  SDL_FingerID finger_ = 0;
};

}  // namespace zembra::engine
