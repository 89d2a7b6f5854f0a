#pragma once
// Starts the mobile services when the scene is created (the package then logs
// the player in by itself).
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/EngineAlias.h"

class MobileServicesInit : public engine::Component {
 public:
  void Awake() override;
};
