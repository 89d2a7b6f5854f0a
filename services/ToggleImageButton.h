#pragma once
// The button of a switch: shows OnImage or OffImage for the switch's state and
// flips it when clicked, with the menu click sound (heard only when sound is
// on after the click, since the sound player checks its own flag).
// `System` must carry a switch (IOnOffSystem); starting without one fails
// with a null-reference error.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class Button;
}
class IOnOffSystem;

class ToggleImageButton : public engine::Component {
 public:
  // --- scene values ---
  engine::Image::IconPainter OnImage;
  engine::Image::IconPainter OffImage;
  engine::Handle<engine::GameObject> System;

  // --- found on creation ---
  engine::Handle<engine::Image> image;
  engine::Handle<engine::Button> button;
  IOnOffSystem* system = nullptr;

  void Awake() override;
  // After every component of the scene was created, so the switch has its state.
  void Start() override;
  void OnClick();

 private:
  void ShowState();
  // Keeps `system` from being used once its component is gone.
  engine::Handle<engine::Component> systemComponent_;
};
