#pragma once
// A small synthesiser for the game's own sounds: oscillators, noise, ADSR
// envelopes, pitch sweeps, one-pole filters and mixing, producing mono float
// buffers (44100 Hz by default) that become AudioClips. Everything is
// deterministic: noise comes from a seeded generator.
//
//   Synth::Voice v;                       // a 0.25 s triangle blip sweeping down
//   v.wave = Synth::Wave::Triangle; v.frequency = 880; v.endFrequency = 440;
//   v.seconds = 0.25f; v.envelope = {0.005f, 0.08f, 0.3f, 0.1f};
//   auto clip = Synth::ToClip("blip", Synth::Render(v));
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/audio/AudioClip.h"

namespace zembra::engine {

class Synth {
 public:
  static constexpr int kSampleRate = 44100;
  using Buffer = std::vector<float>;

  enum class Wave { Sine, Square, Saw, Triangle, Noise };

  // Attack, decay and release in seconds; sustain is a level 0..1. The
  // release starts `release` seconds before the end of the sound.
  struct Adsr {
    float attack = 0.005f;
    float decay = 0.05f;
    float sustain = 0.7f;
    float release = 0.1f;
  };

  // One synthesised note.
  struct Voice {
    Wave wave = Wave::Sine;
    float frequency = 440.0f;   // Hz at the start
    float endFrequency = 0.0f;  // Hz at the end: an exponential sweep; 0 = no sweep
    float amplitude = 1.0f;     // peak level
    float duty = 0.5f;          // square wave: fraction of the period spent high
    float seconds = 0.3f;       // whole length, release included
    Adsr envelope{};
    float lowPass = 0.0f;       // cut-off Hz of a one-pole low-pass, 0 = off
    float highPass = 0.0f;      // cut-off Hz of a one-pole high-pass, 0 = off
    float delay = 0.0f;         // silence before the note (seconds), for Mix
    std::uint32_t seed = 1;     // noise generator seed
  };

  // The raw oscillator: `seconds` of wave at amplitude 1, frequency sweeping
  // exponentially from f0 to f1 (f1 <= 0: constant f0).
  static Buffer Oscillator(Wave wave, float f0, float f1, float seconds, int sampleRate = kSampleRate,
                           float duty = 0.5f, std::uint32_t seed = 1);
  // Multiplies the buffer by the envelope, fitted to its length.
  static void ApplyEnvelope(Buffer& buffer, const Adsr& envelope, int sampleRate = kSampleRate);
  static void LowPass(Buffer& buffer, float cutoffHz, int sampleRate = kSampleRate);
  static void HighPass(Buffer& buffer, float cutoffHz, int sampleRate = kSampleRate);
  // Oscillator, filters, envelope and amplitude of one voice (delay included).
  static Buffer Render(const Voice& voice, int sampleRate = kSampleRate);
  // Adds src x gain into dst starting offsetSeconds in, growing dst as needed.
  static void MixInto(Buffer& dst, const Buffer& src, float gain = 1.0f, float offsetSeconds = 0.0f,
                      int sampleRate = kSampleRate);
  // Sum of the voices (each at its delay).
  static Buffer Mix(const std::vector<Voice>& voices, int sampleRate = kSampleRate);
  // Scales so the loudest sample is `peak` (a silent buffer stays silent).
  static void Normalize(Buffer& buffer, float peak = 0.9f);
  // Soft saturation, keeps mixes of several voices inside [-1, 1].
  static void SoftClip(Buffer& buffer);
  static float Peak(const Buffer& buffer);
  static float Rms(const Buffer& buffer);

  static std::shared_ptr<AudioClip> ToClip(std::string name, Buffer buffer, int sampleRate = kSampleRate);
  // 16-bit PCM mono WAV, for listening to sounds while making them. False on
  // an I/O failure (the file is written to a temporary name and renamed).
  static bool WriteWav(const std::filesystem::path& path, const Buffer& buffer, int sampleRate = kSampleRate);
};

}  // namespace zembra::engine
