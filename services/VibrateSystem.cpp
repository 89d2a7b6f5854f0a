#include "services/VibrateSystem.h"

#include "packages/haptics/Haptics.h"

void VibrateSystem::Enable() {
  OnOffSystem::Enable();
  haptics::Haptics::SetEnabled(Enabled());
  haptics::Haptics::HeavyImpact();
}

void VibrateSystem::Disable() {
  OnOffSystem::Disable();
  haptics::Haptics::SetEnabled(Enabled());
}
