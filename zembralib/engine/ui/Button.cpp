#include "zembralib/engine/ui/Button.h"

#include "zembralib/engine/core/Log.h"

namespace zembra::engine {

void ClickEvent::Invoke() {
  // A listener may add or remove listeners; run the ones present at the click.
  const auto listeners = listeners_;
  for (const auto& listener : listeners) {
    try {
      if (listener) listener();
    } catch (const std::exception& e) {
      Log::Exception(e);
    }
  }
}

void Button::Click() {
  if (IsInteractable()) onClick.Invoke();
}

bool Button::IsInteractable() const { return interactable && isActiveAndEnabled() && groupInteractable(); }

Color Button::currentTint() const {
  if (!IsInteractable()) return disabledColor;
  return pressed_ ? pressedColor : normalColor;
}

void Button::OnDisable() { pressed_ = false; }

}  // namespace zembra::engine
