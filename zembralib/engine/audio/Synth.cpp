/*
 * Turns note descriptions into mono float samples and reworks sample buffers in place. Render
 * passes one voice through the oscillator, both filters, the envelope and the amplitude, then puts
 * its delay in front; Mix adds such voices into one growing buffer. Phase, noise and filter state
 * live inside a single call, so equal arguments give equal samples. Finished buffers leave as an
 * AudioClip or as a WAV file.
 */
#include "zembralib/engine/audio/Synth.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <system_error>

namespace zembra::engine {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

std::size_t SampleCount(float seconds, int sampleRate) {
  // The negated test also turns a NaN length into 0 samples. Otherwise 0.25 s at 44100 Hz gives
  // 11025.
  if (!(seconds > 0.0f) || sampleRate <= 0) return 0;
  return std::size_t(std::lround(double(seconds) * sampleRate));
}

// xorshift32: fast, deterministic, good enough for audio noise.
struct NoiseSource {
  // A zero state would stay zero through the shifts and xors, so seed 0 is swapped for a non-zero
  // constant.
  explicit NoiseSource(std::uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  float Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The state runs from 1 to 4294967295, so the quotient lies between 0 and 2 and the result
    // between -1 and 1.
    return float(double(state) / 2147483647.5 - 1.0);
  }
  std::uint32_t state;
};

// PolyBLEP: smooths the jump of a saw or square wave over one sample on each
// side, which removes most of the aliasing of the naive waveform.
double PolyBlep(double phase, double increment) {
  // A zero increment has no jump to smooth and would divide by zero below.
  if (increment <= 0.0) return 0.0;
  if (phase < increment) {
    const double t = phase / increment;
    return t + t - t * t - 1.0;
  }
  if (phase > 1.0 - increment) {
    const double t = (phase - 1.0) / increment;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

void WriteLe(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(char((value >> (8 * i)) & 0xFF));
}

}  // namespace

Synth::Buffer Synth::Oscillator(Wave wave, float f0, float f1, float seconds, int sampleRate, float duty,
                                std::uint32_t seed) {
  const std::size_t n = SampleCount(seconds, sampleRate);
  Buffer out(n);
  if (n == 0) return out;
  const double start = std::max(0.0f, f0);
  // The ratio needs two positive ends; equal ends skip the pow call per sample.
  const bool sweep = f1 > 0.0f && start > 0.0 && f1 != f0;
  const double ratio = sweep ? double(f1) / start : 1.0;
  const double d = std::clamp(double(duty), 0.01, 0.99);
  NoiseSource noise(seed);
  double phase = 0.0;
  float held = noise.Next();
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / double(n);
    // Equal times give equal ratios: halfway from 880 to 440 Hz this is about 622 Hz, not 660.
    const double freq = sweep ? start * std::pow(ratio, t) : start;
    // Half a cycle per sample is the highest frequency the rate can carry. The cap also means one
    // subtraction is enough to wrap the phase.
    const double inc = std::min(freq / sampleRate, 0.5);
    double v = 0.0;
    switch (wave) {
      case Wave::Sine:
        v = std::sin(kTwoPi * phase);
        break;
      case Wave::Square: {
        v = phase < d ? 1.0 : -1.0;
        // With duty 0.5, phase 0 gives 1 - 1 = 0, the middle of the rising jump. The falling edge
        // gets the same correction with the phase measured from d.
        v += PolyBlep(phase, inc);
        double shifted = phase - d;
        if (shifted < 0.0) shifted += 1.0;
        v -= PolyBlep(shifted, inc);
        break;
      }
      case Wave::Saw:
        v = 2.0 * phase - 1.0 - PolyBlep(phase, inc);
        break;
      case Wave::Triangle:
        v = 4.0 * std::fabs(phase - 0.5) - 1.0;
        break;
      case Wave::Noise:
        // A new random value `freq` times a second (every sample at 0).
        if (freq <= 0.0 || phase + inc >= 1.0) held = noise.Next();
        v = held;
        break;
    }
    out[i] = float(v);
    // Adding up the phase keeps the wave continuous while the frequency sweeps.
    phase += inc;
    if (phase >= 1.0) phase -= 1.0;
  }
  return out;
}

void Synth::ApplyEnvelope(Buffer& buffer, const Adsr& e, int sampleRate) {
  const std::size_t n = buffer.size();
  if (n == 0) return;
  const double rate = sampleRate > 0 ? sampleRate : kSampleRate;
  const double attack = std::max(0.0, double(e.attack)) * rate;
  const double decay = std::max(0.0, double(e.decay)) * rate;
  const double sustain = std::clamp(double(e.sustain), 0.0, 1.0);
  // Limiting the release to the buffer length keeps releaseStart from going negative.
  const double release = std::min(std::max(0.0, double(e.release)) * rate, double(n));
  const double releaseStart = double(n) - release;

  auto level = [&](double i) {
    if (i < attack) return i / attack;
    if (i < attack + decay) return 1.0 - (1.0 - sustain) * (i - attack) / decay;
    return sustain;
  };
  // The release fades from the level reached at its start, so a cut-off attack causes no jump: 100
  // samples with an attack of 80 and a release of 60 start fading at sample 40 from 0.5.
  const double releaseFrom = level(releaseStart);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = double(i);
    // The added ones spread the fade evenly: a release of 4 samples gives 0.8, 0.6, 0.4 and 0.2 of
    // releaseFrom.
    const double g = x < releaseStart ? level(x) : releaseFrom * (1.0 - (x - releaseStart + 1.0) / (release + 1.0));
    buffer[i] = float(buffer[i] * std::max(0.0, g));
  }
}

void Synth::LowPass(Buffer& buffer, float cutoffHz, int sampleRate) {
  if (!(cutoffHz > 0.0f) || sampleRate <= 0) return;
  // The share of the gap to the input closed per sample, about 0.133 for 1000 Hz at 44100 Hz.
  const double a = 1.0 - std::exp(-kTwoPi * double(cutoffHz) / sampleRate);
  double y = 0.0;
  for (float& s : buffer) {
    y += a * (double(s) - y);
    s = float(y);
  }
}

void Synth::HighPass(Buffer& buffer, float cutoffHz, int sampleRate) {
  if (!(cutoffHz > 0.0f) || sampleRate <= 0) return;
  const double a = 1.0 - std::exp(-kTwoPi * double(cutoffHz) / sampleRate);
  double low = 0.0;
  for (float& s : buffer) {
    low += a * (double(s) - low);
    // Subtracting the low-passed signal leaves the fast changes; a constant input fades to 0.
    s = float(double(s) - low);
  }
}

Synth::Buffer Synth::Render(const Voice& v, int sampleRate) {
  Buffer tone = Oscillator(v.wave, v.frequency, v.endFrequency, v.seconds, sampleRate, v.duty, v.seed);
  LowPass(tone, v.lowPass, sampleRate);
  HighPass(tone, v.highPass, sampleRate);
  ApplyEnvelope(tone, v.envelope, sampleRate);
  for (float& s : tone) s *= v.amplitude;
  const std::size_t lead = SampleCount(v.delay, sampleRate);
  // The silence goes in last because the envelope is fitted to the whole buffer and would
  // otherwise start during the delay.
  if (lead > 0) tone.insert(tone.begin(), lead, 0.0f);
  return tone;
}

void Synth::MixInto(Buffer& dst, const Buffer& src, float gain, float offsetSeconds, int sampleRate) {
  const std::size_t offset = SampleCount(offsetSeconds, sampleRate);
  if (dst.size() < offset + src.size()) dst.resize(offset + src.size(), 0.0f);
  for (std::size_t i = 0; i < src.size(); ++i) dst[offset + i] += src[i] * gain;
}

Synth::Buffer Synth::Mix(const std::vector<Voice>& voices, int sampleRate) {
  Buffer out;
  // Offset 0, because Render has already put the voice's delay into its samples.
  for (const Voice& v : voices) MixInto(out, Render(v, sampleRate), 1.0f, 0.0f, sampleRate);
  return out;
}

void Synth::Normalize(Buffer& buffer, float peak) {
  const float current = Peak(buffer);
  if (current <= 0.0f) return;
  const float scale = peak / current;
  for (float& s : buffer) s *= scale;
}

void Synth::SoftClip(Buffer& buffer) {
  // Quiet samples change too: 0.5 becomes about 0.46 and 2.0 about 0.96.
  for (float& s : buffer) s = std::tanh(s);
}

float Synth::Peak(const Buffer& buffer) {
  float peak = 0.0f;
  for (float s : buffer) peak = std::max(peak, std::fabs(s));
  return peak;
}

float Synth::Rms(const Buffer& buffer) {
  if (buffer.empty()) return 0.0f;
  double sum = 0.0;
  for (float s : buffer) sum += double(s) * s;
  return float(std::sqrt(sum / double(buffer.size())));
}

std::shared_ptr<AudioClip> Synth::ToClip(std::string name, Buffer buffer, int sampleRate) {
  return AudioClip::FromSamples(std::move(name), std::move(buffer), sampleRate);
}

bool Synth::WriteWav(const std::filesystem::path& path, const Buffer& buffer, int sampleRate) {
  if (sampleRate <= 0) return false;
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const std::uint32_t dataBytes = std::uint32_t(buffer.size() * 2);
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 100 samples make 200 data bytes, a size of
    // 236 and a file of 244.
    WriteLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    WriteLe(out, 16, 4);                         // fmt chunk size
    WriteLe(out, 1, 2);                          // PCM
    WriteLe(out, 1, 2);                          // mono
    WriteLe(out, std::uint32_t(sampleRate), 4);  // frames per second
    WriteLe(out, std::uint32_t(sampleRate) * 2, 4);
    WriteLe(out, 2, 2);   // bytes per frame
    WriteLe(out, 16, 2);  // bits per sample
    out.write("data", 4);
    WriteLe(out, dataBytes, 4);
    for (float s : buffer) {
      // NaN and infinities become silence, and clamping keeps the 16-bit conversion below from
      // wrapping.
      const float c = std::isfinite(s) ? std::clamp(s, -1.0f, 1.0f) : 0.0f;
      WriteLe(out, std::uint32_t(std::uint16_t(std::int16_t(std::lround(c * 32767.0f)))), 2);
    }
    // Flushing brings buffered write errors to light before the rename, so a failed write leaves
    // an existing file at path untouched.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return false;
  }
  return true;
}

}  // namespace zembra::engine
