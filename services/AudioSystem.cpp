/*
 * Copies the switch state onto the sound player's flag. The base call comes first in Enable and
 * Disable because Apply reads the state it sets.
 */
#include "services/AudioSystem.h"

#include "zembralib/engine/core/Errors.h"
#include "game/AudioManager.h"
#include "zembralib/engine/EngineAlias.h"

void AudioSystem::Enable() {
  OnOffSystem::Enable();
  Apply();
}

void AudioSystem::Disable() {
  OnOffSystem::Disable();
  Apply();
}

void AudioSystem::Apply() {
  AudioManager* player = AudioManager::instance.get();
  if (!player) throw engine::NullReferenceError("AudioSystem: there is no sound player (AudioManager) in the scene");
  player->enabled = Enabled();
}
