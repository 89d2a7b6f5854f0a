#pragma once
// Locks and hides the mouse cursor whenever the application gains focus
// (losing focus changes nothing). For scenes played without the pointer.
#include "engine/core/Component.h"

class MouseLock : public engine::Component {
 public:
  void OnApplicationFocus(bool hasFocus) override;
};
