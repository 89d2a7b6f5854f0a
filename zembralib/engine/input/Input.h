#pragma once
// Keyboard and pointer state for the current frame. Platforms write it while
// polling events; game code reads it through the static accessors, which
// answer for the current engine.
#include <array>
#include <functional>

#include "zembralib/engine/core/Vec2.h"

namespace zembra::engine {

enum class Key { Space, Escape, F3, F11, Return, Count };

class Input {
 public:
  // --- reading (current engine) ---
  static bool GetKeyDown(Key key);  // went down this frame
  // GetKeyDown that takes the key press: later readers in this frame see
  // false (a dialog closing on Escape keeps the game from quitting too).
  static bool UseKeyDown(Key key);
  static bool GetKey(Key key);      // held
  // Button 0 is the primary pointer (mouse left or first touch).
  static bool GetMouseButtonDown(int button);
  static bool GetMouseButton(int button);
  // Pixels, origin at the bottom-left of the window.
  static Vec2 mousePosition();
  // Whether the pointer is over a UI element that takes clicks.
  // pointerId -1 is the default pointer (the mouse), 0 the first touch.
  static bool IsPointerOverUI(int pointerId = -1);

  // --- writing (platforms, tests) ---
  void BeginFrame();  // forgets last frame's "went down"
  void PressKey(Key key);
  void ReleaseKey(Key key);
  void PressPointer(Vec2 position, int button = 0);
  void ReleasePointer(Vec2 position, int button = 0);
  void MovePointer(Vec2 position);

  // Installed by the UI system.
  void SetPointerOverUiTest(std::function<bool(int pointerId, Vec2 position)> test) { overUi_ = std::move(test); }

  bool keyDown(Key k) const { return keyDown_[Index(k)]; }
  bool keyHeld(Key k) const { return keyHeld_[Index(k)]; }
  bool pointerDown(int button) const { return button >= 0 && button < 3 && pointerDown_[static_cast<std::size_t>(button)]; }
  bool pointerUp(int button) const { return button >= 0 && button < 3 && pointerUp_[static_cast<std::size_t>(button)]; }
  bool pointerHeld(int button) const { return button >= 0 && button < 3 && pointerHeld_[static_cast<std::size_t>(button)]; }
  Vec2 pointerPosition() const { return pointer_; }
  bool pointerOverUi(int pointerId) const { return overUi_ && overUi_(pointerId, pointer_); }

 private:
  static constexpr std::size_t Index(Key k) { return static_cast<std::size_t>(k); }
  static constexpr std::size_t kKeys = static_cast<std::size_t>(Key::Count);
  std::array<bool, kKeys> keyDown_{}, keyHeld_{};
  std::array<bool, 3> pointerDown_{}, pointerUp_{}, pointerHeld_{};
  Vec2 pointer_{0.0f};
  std::function<bool(int, Vec2)> overUi_;
};

}  // namespace zembra::engine
