#include "services/ToggleImageButton.h"

#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/ui/Button.h"
#include "game/AudioManager.h"
#include "services/IOnOffSystem.h"
#include "zembralib/engine/EngineAlias.h"

void ToggleImageButton::Awake() {
  if (auto* found = gameObject().GetComponent<engine::Image>()) image = found->handle<engine::Image>();
  if (auto* found = gameObject().GetComponent<engine::Button>()) button = found->handle<engine::Button>();
  if (engine::GameObject* carrier = System.get()) {
    if (auto* found = carrier->GetComponent<IOnOffSystem>()) {
      system = found;
      systemComponent_ = dynamic_cast<engine::Component*>(found)->handle();
    }
  }
}

void ToggleImageButton::Start() {
  if (!system || !systemComponent_)
    throw engine::NullReferenceError("ToggleImageButton " + gameObject().name + ": its System carries no switch");
  ShowState();
  if (engine::Button* b = button.get()) {
    auto self = handle<ToggleImageButton>();
    b->AddListener([self] {
      if (ToggleImageButton* toggle = self.get()) toggle->OnClick();
    });
  }
}

void ToggleImageButton::OnClick() {
  if (!system || !systemComponent_)
    throw engine::NullReferenceError("ToggleImageButton " + gameObject().name + ": its switch is gone");
  if (system->Enabled()) {
    system->Disable();
  } else {
    system->Enable();
  }
  AudioManager::PlayGlobal("ui_menu_click");
  ShowState();
}

void ToggleImageButton::ShowState() {
  if (engine::Image* i = image.get()) i->SetIcon(system->Enabled() ? OnImage : OffImage);
}
