#pragma once
// Plays one clip at a time: the component the game keeps one of per sound.
// Play() starts the clip from the beginning (restarting it if it was still
// sounding); volume, pitch and the group's gain may change while it plays
// and are applied by the audio system every frame.
//
// With no sound device (or headless) the source keeps time without sound:
// isPlaying() holds for the clip's length / pitch (or until Stop when looping).
#include <memory>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/audio/AudioClip.h"
#include "zembralib/engine/audio/AudioMixerGroup.h"

namespace zembra::engine {

class AudioSystem;

class AudioSource : public Component {
 public:
  ~AudioSource() override;

  std::shared_ptr<AudioClip> clip;
  // Linear gain 0..1 (clamped when applied).
  float volume = 1.0f;
  // Playback speed and frequency ratio: 2 = an octave up (clamped to 0.01..8).
  float pitch = 1.0f;
  bool loop = false;
  // The mixer group this source plays through; nullptr = the master group.
  AudioMixerGroup* outputAudioMixerGroup = nullptr;
  // Start playing when the component is enabled.
  bool playOnAwake = false;

  // Starts the clip from the beginning. No clip: nothing plays.
  void Play();
  void Stop();
  bool isPlaying() const;
  // Seconds into the clip (0 when stopped).
  float time() const;

  // The gain that reaches the output: volume x the group chain.
  float EffectiveVolume() const;

  void OnEnable() override;
  void OnDisable() override;

 private:
  friend class AudioSystem;
  AudioSystem* system_ = nullptr;
  unsigned int alSource_ = 0;     // OpenAL source name, 0 = none yet
  bool playing_ = false;          // logically playing (silent mode or before a check)
  double startTime_ = 0.0;        // unscaled seconds at Play (silent mode clock)
  float startPitch_ = 1.0f;
};

}  // namespace zembra::engine
