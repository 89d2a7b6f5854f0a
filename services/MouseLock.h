#pragma once
// Locks and hides the mouse cursor whenever the application gains focus
// (losing focus changes nothing). For scenes played without the pointer.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class MouseLock : public engine::Component {
 public:
  void OnApplicationFocus(bool hasFocus) override;
};
