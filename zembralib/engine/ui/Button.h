#pragma once
// A clickable element. A click is a press of the primary pointer over the
// button followed by its release over the same button (the button must be the
// topmost hit target both times); listeners run then, before game Update.
// While pressed, the Image and Text components on the button's object and
// below are tinted by pressedColor and the button is shrunk to pressedScale;
// a button that is not interactable is tinted by disabledColor.
// A click on a button is not a tap for the game: Input::IsPointerOverUI()
// answers true while the pointer is over it.
#include <functional>
#include <vector>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/ui/UIElement.h"

namespace zembra::engine {

// Listeners of a button's click, called in the order they were added.
class ClickEvent {
 public:
  void AddListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }
  void RemoveAllListeners() { listeners_.clear(); }
  // Calls every listener; one that throws is logged and the rest still run.
  void Invoke();
  std::size_t listenerCount() const { return listeners_.size(); }

 private:
  std::vector<std::function<void()>> listeners_;
};

class Button : public UIElement {
 public:
  ClickEvent onClick;
  bool interactable = true;
  Color normalColor{1.0f, 1.0f, 1.0f, 1.0f};
  Color pressedColor{0.78f, 0.78f, 0.78f, 1.0f};
  Color disabledColor{0.78f, 0.78f, 0.78f, 0.5f};
  float pressedScale = 0.94f;

  void AddListener(std::function<void()> listener) { onClick.AddListener(std::move(listener)); }
  // Clicks from code (what a pointer click does, without the pointer).
  void Click();

  // Held down by the pointer right now.
  bool isPressed() const { return pressed_; }
  // Whether it reacts: interactable, enabled, and no CanvasGroup above forbids it.
  bool IsInteractable() const;
  // The tint its graphics get this frame (normal, pressed or disabled).
  Color currentTint() const;

  void OnDisable() override;

 private:
  friend class UISystem;
  bool pressed_ = false;
};

}  // namespace zembra::engine
