/*
 * Translates one SDL event at a time into calls on the engine and its Input. Apply picks the case
 * by event type, maps keys, buttons and positions through the helpers above it, and returns
 * whether the event was used, ignored or asks for closing. The mapper remembers between calls
 * whether the window is minimised and which finger acts as the pointer, so the same object must
 * see the events in order.
 */
#include "zembralib/engine/platform/sdl/SdlEvents.h"

#include <SDL.h>

#include "zembralib/engine/core/Engine.h"

namespace zembra::engine {

namespace {

// Leaves key unset when it returns false, so the caller must check the result before reading it.
bool MapKey(SDL_Keycode sym, Key& key) {
  switch (sym) {
    case SDLK_SPACE: key = Key::Space; return true;
    case SDLK_ESCAPE: key = Key::Escape; return true;
    case SDLK_F3: key = Key::F3; return true;
    case SDLK_F11: key = Key::F11; return true;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: key = Key::Return; return true;
    default: return false;
  }
}

// Gives -1 for buttons the engine has no number for, such as the side buttons; Apply then ignores
// the event.
int MapButton(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
  }
}

// Window coordinates (top-left origin) -> drawable pixels, bottom-left origin.
Vec2 FromWindow(float x, float y, Vec2 windowSize, Vec2 drawable) {
  // On a high-DPI display the two sizes differ. With a 540 by 960 window and a 1080 by 1920
  // drawable the scale is 2, so a click at (100, 100) becomes (200, 1720).
  const Vec2 scale = drawable / windowSize;
  return {x * scale.x, drawable.y - y * scale.y};
}

}  // namespace

SdlEventResult SdlEventMapper::Apply(const SDL_Event& e, Engine& engine, Vec2 windowSize, Vec2 drawable) {
  Input& input = engine.input();
  switch (e.type) {
    case SDL_QUIT: return SdlEventResult::CloseRequested;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE: return SdlEventResult::CloseRequested;
        case SDL_WINDOWEVENT_FOCUS_GAINED: engine.NotifyFocus(true); return SdlEventResult::Handled;
        case SDL_WINDOWEVENT_FOCUS_LOST: engine.NotifyFocus(false); return SdlEventResult::Handled;
        case SDL_WINDOWEVENT_MINIMIZED:
          // The flag pairs each pause with one resume. Shown and maximized events also come
          // without a minimise before them, as when the window first appears, and must not send a
          // resume then.
          if (!minimised_) {
            minimised_ = true;
            engine.NotifyPause(true);
          }
          return SdlEventResult::Handled;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_SHOWN:
          if (minimised_) {
            minimised_ = false;
            engine.NotifyPause(false);
          }
          return SdlEventResult::Handled;
        default: return SdlEventResult::Ignored;
      }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Key key;
      if (!MapKey(e.key.keysym.sym, key)) return SdlEventResult::Ignored;
      if (e.type == SDL_KEYDOWN) {
        // Held keys send repeated key-downs; they count as handled but press nothing again.
        if (!e.key.repeat) input.PressKey(key);
      } else {
        input.ReleaseKey(key);
      }
      return SdlEventResult::Handled;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) return SdlEventResult::Ignored;  // fingers come on their own
      const int button = MapButton(e.button.button);
      if (button < 0) return SdlEventResult::Ignored;
      const Vec2 at = FromWindow(static_cast<float>(e.button.x), static_cast<float>(e.button.y), windowSize, drawable);
      if (e.type == SDL_MOUSEBUTTONDOWN) {
        input.PressPointer(at, button);
      } else {
        input.ReleasePointer(at, button);
      }
      return SdlEventResult::Handled;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return SdlEventResult::Ignored;
      input.MovePointer(FromWindow(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y), windowSize, drawable));
      return SdlEventResult::Handled;
    // The drawable size alone is enough here, as the window size is already divided out: y 0.25 on
    // a 1920 pixel high drawable gives 1440 from the bottom.
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION: {
      // Finger positions are normalised to the window, 0..1 from the top-left.
      const Vec2 at{e.tfinger.x * drawable.x, (1.0f - e.tfinger.y) * drawable.y};
      if (e.type == SDL_FINGERDOWN) {
        if (fingerDown_) return SdlEventResult::Ignored;  // only the first touch is the pointer
        fingerDown_ = true;
        finger_ = e.tfinger.fingerId;
        input.PressPointer(at, 0);
        return SdlEventResult::Handled;
      }
      // The stored id means something only while a finger is down, hence the flag is tested first.
      // Another finger's movement or lift thus cannot move or release the pointer.
      if (!fingerDown_ || e.tfinger.fingerId != finger_) return SdlEventResult::Ignored;
      if (e.type == SDL_FINGERUP) {
        fingerDown_ = false;
        input.ReleasePointer(at, 0);
      } else {
        input.MovePointer(at);
      }
      return SdlEventResult::Handled;
    }
    default: return SdlEventResult::Ignored;
  }
}

}  // namespace zembra::engine
