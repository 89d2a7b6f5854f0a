#include "services/VibrateSystem.h"

#include "packages/haptics/Haptics.h"

void VibrateSystem::Enable() {
  OnOffSystem::Enable();
  zembra::haptics::Haptics::SetEnabled(Enabled());
  zembra::haptics::Haptics::HeavyImpact();
}

void VibrateSystem::Disable() {
  OnOffSystem::Disable();
  zembra::haptics::Haptics::SetEnabled(Enabled());
}
