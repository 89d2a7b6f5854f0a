#pragma once
// A sound held in memory: mono 32-bit float PCM in [-1, 1] at a sample rate.
// Clips are shared (several sources may play one clip) and immutable once
// made; the audio backend uploads a clip the first time it is played.
#include <memory>
#include <string>
#include <vector>

namespace zembra::engine {

class AudioClip {
 public:
  // Samples outside [-1, 1] are clamped; NaN becomes 0. sampleRate must be
  // positive (std::invalid_argument otherwise).
  static std::shared_ptr<AudioClip> FromSamples(std::string name, std::vector<float> mono, int sampleRate);

  const std::string& name() const { return name_; }
  const std::vector<float>& samples() const { return samples_; }
  int frequency() const { return sampleRate_; }  // samples per second
  int channels() const { return 1; }
  std::size_t sampleCount() const { return samples_.size(); }
  // Seconds at pitch 1.
  float length() const;

  AudioClip(std::string name, std::vector<float> mono, int sampleRate);

 private:
  std::string name_;
  std::vector<float> samples_;
  int sampleRate_;
};

}  // namespace zembra::engine
