/*
 * Forwards a component's playback calls to the engine's audio system, which it looks up at the
 * first Play; until then stopping does nothing and queries report silence.
 */
#include "zembralib/engine/audio/AudioSource.h"

#include <algorithm>

#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/core/Engine.h"

namespace zembra::engine {

AudioSource::~AudioSource() {
  // The system keeps raw pointers to its sources, so this one must leave its set before it dies.
  if (system_) system_->Release(*this);
}

void AudioSource::Play() {
  if (!system_) {
    if (!Engine::HasCurrent()) return;
    system_ = &AudioSystem::Current();
  }
  system_->Play(*this);
}

void AudioSource::Stop() {
  if (system_) system_->Stop(*this);
}

bool AudioSource::isPlaying() const { return system_ && system_->IsPlaying(*this); }

float AudioSource::time() const { return system_ ? system_->PlaybackTime(*this) : 0.0f; }

float AudioSource::EffectiveVolume() const {
  const AudioMixerGroup& group = outputAudioMixerGroup ? *outputAudioMixerGroup : AudioMixerGroup::Master();
  return std::clamp(volume, 0.0f, 1.0f) * group.EffectiveVolume();
}

void AudioSource::OnEnable() {
  if (playOnAwake) Play();
}

void AudioSource::OnDisable() { Stop(); }

}  // namespace zembra::engine
