#pragma once
// One named sound of the sound player: its clip (or clips to pick from at
// random), volume with random variance, and how its pitch is chosen.
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class AudioClip;
class AudioSource;
}  // namespace zembra::engine

struct SoundConfig {
  std::string name;
  std::shared_ptr<engine::AudioClip> clip;
  // Chosen from at random at each play when clip is empty.
  std::vector<std::shared_ptr<engine::AudioClip>> clips;
  float volume = 1.0f;          // 0..1
  float volumeVariance = 0.0f;  // 0..1: volume x (1 + v), v in [-variance/2, +variance/2]
  float pitch = 1.0f;           // 0.1..3
  float pitchVariance = 0.0f;   // 0..1: used only without the tone modes
  bool PitchRandomSemiTones = false;  // shift by 0..11 semitones
  bool PitchRandomFullTones = false;  // shift by a random step of the player's scale
  bool loop = false;
  // Made by the sound player when it is created; not set by the scene.
  engine::Handle<engine::AudioSource> source;

  // Plays this entry's name through the sound player, without a full tone.
  void Play() const;
};
