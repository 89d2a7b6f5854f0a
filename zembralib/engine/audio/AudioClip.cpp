/*
 * Turns raw mono samples into a checked clip, so the length division and the audio system's 16-bit
 * conversion need no checks of their own.
 */
#include "zembralib/engine/audio/AudioClip.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zembra::engine {

AudioClip::AudioClip(std::string name, std::vector<float> mono, int sampleRate)
    : name_(std::move(name)), samples_(std::move(mono)), sampleRate_(sampleRate) {
  // Reads name_ because the parameter has already been moved from.
  if (sampleRate <= 0) throw std::invalid_argument("AudioClip '" + name_ + "': sample rate must be positive");
  // Infinities become 0 too, not the nearest limit.
  for (float& s : samples_) s = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
}

std::shared_ptr<AudioClip> AudioClip::FromSamples(std::string name, std::vector<float> mono, int sampleRate) {
  return std::make_shared<AudioClip>(std::move(name), std::move(mono), sampleRate);
}

float AudioClip::length() const { return float(double(samples_.size()) / double(sampleRate_)); }

}  // namespace zembra::engine
