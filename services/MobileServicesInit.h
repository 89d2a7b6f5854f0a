#pragma once
// Starts the mobile services when the scene is created (the package then logs
// the player in by itself).
#include "engine/core/Component.h"

class MobileServicesInit : public engine::Component {
 public:
  void Awake() override;
};
