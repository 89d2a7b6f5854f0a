#pragma once
// The process's one sound player: plays short named sounds, each through its
// own audio source, with the pitch varied at random, shifted by semitones or
// stepped along a musical scale (the perfect-placement series climbs it).
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "game/SoundConfig.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::engine {
class AudioMixerGroup;
}

class AudioManager : public engine::Component {
 public:
  // While false, Play does nothing (the audio switch sets it). Deliberately a
  // field of its own, not the component's enabled state: the player keeps
  // existing and receiving engine notifications while muted.
  bool enabled = true;
  // The one sound player; empty until the first is created, and again once
  // its object is destroyed.
  static engine::Handle<AudioManager> instance;
  std::shared_ptr<engine::AudioMixerGroup> mixerGroup;
  std::vector<SoundConfig> sounds;
  float semitone = 1.059463f;
  // Semitone offsets of the natural minor scale over one octave.
  std::array<int, 8> fulltones{0, 2, 3, 5, 7, 8, 10, 12};

  // Registers as the instance (or destroys a second player's object) and
  // gives every entry its audio source.
  void Awake() override;
  void OnDestroy() override;

  // Plays the sound named `sound` (exact match). full_tone picks the step of
  // `fulltones` (the perfect series passes 0..7); out-of-range steps are
  // logged and wrapped.
  void Play(const std::string& sound, std::optional<int> full_tone = std::nullopt);

  // Through the instance, doing nothing when there is none (tests, tools).
  static void PlayGlobal(const std::string& sound, std::optional<int> full_tone = std::nullopt);

  // The entry named `sound`, or nullptr.
  SoundConfig* Find(const std::string& sound);
};
