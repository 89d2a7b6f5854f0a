#pragma once
// The audio backend: an OpenAL Soft device and context, the upload of clips
// into buffers and one OpenAL source per AudioSource.
//
// Backends:
//   Auto      the default device, except when the platform is headless
//             (then Silent). No device: one warning, then Silent.
//   Device    the default device (no device: one warning, then Silent)
//   Loopback  ALC_SOFT_loopback: nothing reaches a sound card; the caller
//             pulls mixed samples with RenderSamples (tests, offline renders)
//   Silent    no OpenAL at all; sources keep time but make no sound
//
// AudioSource finds the system itself (Engine::Current().GetOrAddSystem<AudioSystem>()),
// so a scene works with the Auto backend unless the application added another first.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/EngineSystem.h"

namespace zembra::engine {

class AudioSource;
class AudioClip;

enum class AudioBackend { Auto, Device, Loopback, Silent };

class AudioSystem : public EngineSystem {
 public:
  // sampleRate is the loopback device's output rate (ignored by the others).
  explicit AudioSystem(AudioBackend backend = AudioBackend::Auto, int sampleRate = 44100);
  ~AudioSystem() override;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // The system of the running engine (created on first use).
  static AudioSystem& Current();

  // The backend in use after start-up (Auto resolves to Device or Silent).
  AudioBackend backend() const;
  bool isSilent() const { return backend() == AudioBackend::Silent; }
  // The OpenAL device's name, empty when silent.
  std::string deviceName() const;
  int sampleRate() const { return sampleRate_; }

  // Loopback only: mixes the next `frames` frames of output and returns them
  // as interleaved stereo floats (2 x frames values). Other backends return
  // an empty vector.
  std::vector<float> RenderSamples(int frames);

  // Used by AudioSource.
  void Play(AudioSource& source);
  void Stop(AudioSource& source);
  bool IsPlaying(const AudioSource& source) const;
  float PlaybackTime(const AudioSource& source) const;
  void Release(AudioSource& source);
  // Applies volume, pitch and loop of a source now (the system also does it every frame).
  void Apply(AudioSource& source);

  // Every frame: applies source parameters, forgets clips no longer used.
  void AfterUpdate(float dt) override;
  void Quit() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int sampleRate_;
};

}  // namespace zembra::engine
