/*
 * Turns press and release events into per-frame and held flags, which the static readers fetch
 * from the current engine's input. BeginFrame has to run before a frame's events are written, or
 * it would wipe their down and up flags.
 */
#include "zembralib/engine/input/Input.h"

#include "zembralib/engine/core/Engine.h"

namespace zembra::engine {

namespace {
Input& Current() { return Engine::Current().input(); }
}  // namespace

bool Input::GetKeyDown(Key key) { return Current().keyDown(key); }
bool Input::UseKeyDown(Key key) {
  Input& input = Current();
  const bool down = input.keyDown(key);
  // The held flag is untouched, so GetKey answers as before.
  input.keyDown_[Index(key)] = false;
  return down;
}
bool Input::GetKey(Key key) { return Current().keyHeld(key); }
bool Input::GetMouseButtonDown(int button) { return Current().pointerDown(button); }
bool Input::GetMouseButton(int button) { return Current().pointerHeld(button); }
Vec2 Input::mousePosition() { return Current().pointerPosition(); }
bool Input::IsPointerOverUI(int pointerId) { return Current().pointerOverUi(pointerId); }

void Input::BeginFrame() {
  keyDown_.fill(false);
  pointerDown_.fill(false);
  pointerUp_.fill(false);
}

void Input::PressKey(Key key) {
  // Repeated presses of a held key don't count as going down again.
  if (!keyHeld_[Index(key)]) keyDown_[Index(key)] = true;
  keyHeld_[Index(key)] = true;
}

void Input::ReleaseKey(Key key) { keyHeld_[Index(key)] = false; }

void Input::PressPointer(Vec2 position, int button) {
  // Stored before the range check, so an unknown button still moves the pointer.
  pointer_ = position;
  if (button < 0 || button >= 3) return;
  pointerDown_[button] = true;
  pointerHeld_[button] = true;
}

void Input::ReleasePointer(Vec2 position, int button) {
  pointer_ = position;
  if (button < 0 || button >= 3) return;
  pointerHeld_[button] = false;
  pointerUp_[button] = true;
}

void Input::MovePointer(Vec2 position) { pointer_ = position; }

}  // namespace zembra::engine
