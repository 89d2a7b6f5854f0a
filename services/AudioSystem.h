#pragma once
// The sound switch ("audio.enabled", on by default): sets the sound player's
// `enabled` flag. Off stops new sounds only; playing ones finish. The scene
// creates the sound player first: without one, switching fails with a
// null-reference error.
#include "services/OnOffSystem.h"

class AudioSystem : public OnOffSystem<AudioSystem> {
 public:
  static constexpr const char* kPrefsKey = "audio.enabled";
  AudioSystem() : OnOffSystem(kPrefsKey, true) {}

  void Enable() override;
  void Disable() override;

 private:
  void Apply();
};
