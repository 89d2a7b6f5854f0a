#pragma once
// The vibration switch ("taptic.enabled", on by default): sets the haptics
// package's global flag, which every haptic request checks. Turning it on
// plays one heavy impact, so the player feels what was switched on (and so
// does a launch with vibration on).
#include "services/OnOffSystem.h"

class VibrateSystem : public OnOffSystem<VibrateSystem> {
 public:
  static constexpr const char* kPrefsKey = "taptic.enabled";
  VibrateSystem() : OnOffSystem(kPrefsKey, true) {}

  void Enable() override;
  void Disable() override;
};
