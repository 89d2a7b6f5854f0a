/*
 * Passes on only the name, reading none of the record's other fields.
 */
#include "game/SoundConfig.h"

#include "game/AudioManager.h"

void SoundConfig::Play() const { AudioManager::PlayGlobal(name); }
