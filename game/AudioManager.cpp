#include "game/AudioManager.h"

#include <cmath>

#include "zembralib/engine/audio/AudioMixerGroup.h"
#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Random.h"
#include "zembralib/core/MathExtensions.h"
#include "zembralib/engine/EngineAlias.h"

engine::Handle<AudioManager> AudioManager::instance;

namespace {

// A handle can still resolve while its object is already marked destroyed, so both are checked; a
// dying player must not block its successor.
bool IsLiving(const engine::Handle<AudioManager>& player) {
  AudioManager* p = player.get();
  return p && !p->gameObject().IsDestroyed();
}

}  // namespace

void AudioManager::Awake() {
  if (IsLiving(instance) && instance.get() != this) {
    // A later scene brought its own player: the first one stays the only one.
    engine::Destroy(gameObject());
    // Leaving here keeps the duplicate from taking over the handle or creating sources.
    return;
  }
  instance = handle<AudioManager>();
  engine::DontDestroyOnLoad(gameObject());
  for (SoundConfig& entry : sounds) {
    auto& source = gameObject().AddComponent<engine::AudioSource>();
    entry.source = source.handle<engine::AudioSource>();
    source.clip = entry.clip;
    source.loop = entry.loop;
    source.outputAudioMixerGroup = mixerGroup.get();
  }
}

void AudioManager::OnDestroy() {
  // A rejected duplicate is destroyed too, and must not clear the first player's registration.
  if (instance.get() == this) instance.reset();
}

SoundConfig* AudioManager::Find(const std::string& sound) {
  for (SoundConfig& entry : sounds)
    if (entry.name == sound) return &entry;
  return nullptr;
}

void AudioManager::Play(const std::string& sound, std::optional<int> full_tone) {
  if (!enabled) return;
  SoundConfig* entry = Find(sound);
  if (!entry) {
    engine::Log::Warning("Sound: " + sound + " not found!");
    return;
  }
  // An entry added after creation has no source yet; give it one rather than
  // dropping the sound.
  if (!entry->source) {
    auto& created = gameObject().AddComponent<engine::AudioSource>();
    entry->source = created.handle<engine::AudioSource>();
    created.clip = entry->clip;
    created.loop = entry->loop;
    created.outputAudioMixerGroup = mixerGroup.get();
  }
  engine::AudioSource& source = *entry->source;

  // A fixed clip wins; otherwise a variant is drawn for each play. The draw relies on Range
  // leaving out its upper bound.
  if (!entry->clip && !entry->clips.empty())
    source.clip = entry->clips[engine::Random::Range(0, static_cast<int>(entry->clips.size()))];

  // The variance is the full width of the spread: volume 0.9 with variance 0.2 gives 0.81 to 0.99.
  const float halfVolumeSpread = entry->volumeVariance / 2.0f;
  source.volume = entry->volume * (1.0f + engine::Random::Range(-halfVolumeSpread, halfVolumeSpread));

  const int steps = static_cast<int>(fulltones.size());
  float pitch = entry->pitch;
  // The first matching pitch rule wins, so variance is not added to a tone step. With an empty
  // scale, full_tone is ignored and the later rules apply.
  if ((full_tone || entry->PitchRandomFullTones) && steps > 0) {
    int k = full_tone ? *full_tone : engine::Random::Range(0, steps);
    // Negative steps would index before the scale; they wrap like large ones.
    if (k >= steps || k < 0) {
      engine::Log::Warning("full_tone exceeds legals values: " + std::to_string(k));
      // With 8 steps, -1 becomes 7 and 9 becomes 1.
      k = zembra::MathExtensions::Mod(k, steps);
    }
    // Step 4 has offset 7, so the pitch is multiplied by 1.059463^7, about 1.498.
    pitch = entry->pitch * std::pow(semitone, static_cast<float>(fulltones[k]));
  } else if (entry->PitchRandomSemiTones) {
    const int r = engine::Random::Range(0, 12);
    pitch = entry->pitch * std::pow(semitone, static_cast<float>(r));
  } else if (entry->pitchVariance > 0.0f) {
    const float halfPitchSpread = entry->pitchVariance / 2.0f;
    pitch *= 1.0f + engine::Random::Range(-halfPitchSpread, halfPitchSpread);
  }
  source.pitch = pitch;
  source.Play();
}

void AudioManager::PlayGlobal(const std::string& sound, std::optional<int> full_tone) {
  if (AudioManager* player = instance.get(); player && !player->gameObject().IsDestroyed())
    player->Play(sound, full_tone);
}
