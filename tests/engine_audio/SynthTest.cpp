/*
 * Measures the buffers that Synth generates, with no audio device involved: frequency from zero
 * crossings, level as RMS, and single samples where the shape matters. The buffers are mono, so
 * the measuring functions keep their default stride of 1. Each test builds its own buffers and
 * depends on no other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "zembralib/engine/audio/Synth.h"
#include "tests/engine_audio/SignalMeasure.h"

namespace zembra::engine {
namespace {

using testing::FrequencyOf;
using testing::RmsOf;
using Wave = Synth::Wave;

constexpr int kRate = Synth::kSampleRate;

// Copies the samples from `from` up to but not including `to`, both in seconds. Nothing is
// checked: both must lie within the buffer and be in order.
Synth::Buffer Slice(const Synth::Buffer& b, float from, float to) {
  return Synth::Buffer(b.begin() + std::ptrdiff_t(from * kRate), b.begin() + std::ptrdiff_t(to * kRate));
}

TEST(SynthTest, OscillatorsRunAtTheirFrequencyWithinFullScale) {
  for (Wave wave : {Wave::Sine, Wave::Square, Wave::Saw, Wave::Triangle}) {
    for (float f : {110.0f, 440.0f, 1760.0f}) {
      SCOPED_TRACE(::testing::Message() << "wave " << int(wave) << " at " << f << " Hz");
      // An end frequency of 0 means no sweep: the tone keeps its starting frequency.
      const auto b = Synth::Oscillator(wave, f, 0.0f, 0.5f);
      ASSERT_EQ(b.size(), std::size_t(kRate / 2));
      EXPECT_NEAR(FrequencyOf(b, kRate), f, f * 0.002);
      EXPECT_LE(Synth::Peak(b), 1.1f);
      // At full scale a sine has an RMS of 0.71, a square 1, a saw and a triangle 0.58, so one
      // lower limit fits all four.
      EXPECT_GT(RmsOf(b), 0.5);
    }
  }
}

TEST(SynthTest, SweepGlidesFromStartToEndFrequency) {
  const auto b = Synth::Oscillator(Wave::Sine, 880.0f, 220.0f, 1.0f);
  // The frequency at time t is 880 * 0.25^t. A slice measures roughly the value at its middle,
  // here t = 0.025, which gives about 850 Hz.
  EXPECT_NEAR(FrequencyOf(Slice(b, 0.0f, 0.05f), kRate), 880.0 * std::pow(0.25, 0.025), 15.0);
  EXPECT_NEAR(FrequencyOf(Slice(b, 0.475f, 0.525f), kRate), 440.0, 8.0);  // exponential: the octave midway
  // The middle of this slice is 0.025 s before the end, where the sweep is still at about 228 Hz.
  EXPECT_NEAR(FrequencyOf(Slice(b, 0.95f, 1.0f), kRate), 220.0 * std::pow(4.0, 0.025), 6.0);
}

TEST(SynthTest, EnvelopeShapesAttackDecaySustainRelease) {
  Synth::Buffer ones(kRate, 1.0f);  // one second of full level
  // Attack, decay, sustain level and release. On a buffer of ones the result is the envelope
  // itself; the release fills the last 0.2 s and so starts at 0.8 s.
  Synth::ApplyEnvelope(ones, {0.1f, 0.1f, 0.5f, 0.2f});
  EXPECT_NEAR(ones[0], 0.0f, 1e-6f);
  EXPECT_NEAR(ones[kRate / 20], 0.5f, 0.01f);          // half-way up the attack
  EXPECT_NEAR(ones[kRate / 10], 1.0f, 0.01f);          // peak at the end of the attack
  EXPECT_NEAR(ones[kRate * 15 / 100], 0.75f, 0.01f);   // half-way down the decay
  EXPECT_NEAR(ones[kRate / 2], 0.5f, 1e-6f);           // sustain
  EXPECT_NEAR(ones[kRate * 9 / 10], 0.25f, 0.01f);     // half-way through the release
  EXPECT_NEAR(ones.back(), 0.0f, 1e-3f);

  // Shorter than attack + decay + release: the release starts from where the
  // envelope got to, and the sound still ends at zero.
  Synth::Buffer shortOnes(kRate / 10, 1.0f);
  // The sound lasts 0.1 s and its release takes the last 0.05 s. By then the 0.2 s attack has
  // reached only 0.05 / 0.2 = 0.25, which is the peak.
  Synth::ApplyEnvelope(shortOnes, {0.2f, 0.1f, 0.5f, 0.05f});
  EXPECT_NEAR(Synth::Peak(shortOnes), 0.25f, 0.01f);
  EXPECT_NEAR(shortOnes.back(), 0.0f, 1e-3f);
}

TEST(SynthTest, FiltersPassTheirBandAndCutTheOther) {
  // Returns the share of a tone's level that survives the filter. Both measurements skip the first
  // 0.1 s, so they cover the same stretch.
  auto level = [](float toneHz, bool lowPass) {
    auto b = Synth::Oscillator(Wave::Sine, toneHz, 0.0f, 0.5f);
    const double before = RmsOf(b, 1, kRate / 10);
    lowPass ? Synth::LowPass(b, 500.0f) : Synth::HighPass(b, 500.0f);
    return RmsOf(b, 1, kRate / 10) / before;  // after the filter settles
  };
  EXPECT_GT(level(50.0f, true), 0.95);
  // Even a gentle first-order filter at 500 Hz leaves only about 0.06 of this tone, and its
  // high-pass counterpart about 0.1 of the 50 Hz one.
  EXPECT_LT(level(8000.0f, true), 0.1);
  EXPECT_LT(level(50.0f, false), 0.15);
  EXPECT_GT(level(8000.0f, false), 0.95);
}

TEST(SynthTest, NoiseIsDeterministicPerSeed) {
  // The last argument is the seed, the only difference between the three buffers.
  const auto a = Synth::Oscillator(Wave::Noise, 0.0f, 0.0f, 0.2f, kRate, 0.5f, 7);
  const auto b = Synth::Oscillator(Wave::Noise, 0.0f, 0.0f, 0.2f, kRate, 0.5f, 7);
  const auto c = Synth::Oscillator(Wave::Noise, 0.0f, 0.0f, 0.2f, kRate, 0.5f, 8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  double mean = 0;
  for (float s : a) mean += s;
  EXPECT_NEAR(mean / double(a.size()), 0.0, 0.02);
  EXPECT_NEAR(RmsOf(a), 1.0 / std::sqrt(3.0), 0.02);  // uniform in [-1, 1]
  EXPECT_LE(Synth::Peak(a), 1.0f);
}

TEST(SynthTest, VoicesRenderWithDelayAndMix) {
  Synth::Voice low;
  low.frequency = 220.0f;
  low.seconds = 0.2f;
  low.amplitude = 0.5f;
  Synth::Voice high = low;
  high.frequency = 660.0f;
  high.delay = 0.1f;
  const auto mix = Synth::Mix({low, high});
  // The mix lasts until its latest voice ends: 0.1 s delay + 0.2 s.
  ASSERT_EQ(mix.size(), std::size_t(0.3 * kRate));
  // The voices overlap from 0.1 to 0.2 s. This slice ends before that and the next begins after
  // it, so each holds a single tone.
  EXPECT_NEAR(FrequencyOf(Slice(mix, 0.02f, 0.09f), kRate), 220.0, 3.0);
  EXPECT_NEAR(FrequencyOf(Slice(mix, 0.21f, 0.28f), kRate), 660.0, 8.0);

  auto loud = mix;
  Synth::Normalize(loud, 0.9f);
  EXPECT_NEAR(Synth::Peak(loud), 0.9f, 1e-5f);
  // Soft clipping must bring the large samples under full scale and leave the small one almost as
  // it was.
  Synth::Buffer hot{-3.0f, 0.0f, 0.1f, 3.0f};
  Synth::SoftClip(hot);
  EXPECT_LT(Synth::Peak(hot), 1.0f);
  EXPECT_NEAR(hot[2], 0.1f, 0.001f);
}

TEST(SynthTest, WritesPlayableWav) {
  const auto path = std::filesystem::temp_directory_path() / "brimple_synth_test.wav";
  const Synth::Buffer b = Synth::Oscillator(Wave::Sine, 440.0f, 0.0f, 0.1f);
  ASSERT_TRUE(Synth::WriteWav(path, b));
  // A 44-byte header, then two bytes per sample.
  EXPECT_EQ(std::filesystem::file_size(path), 44 + 2 * b.size());
  std::ifstream in(path, std::ios::binary);
  char header[44];
  in.read(header, 44);
  EXPECT_EQ(std::string(header, 4), "RIFF");
  EXPECT_EQ(std::string(header + 8, 8), "WAVEfmt ");
  // The RIFF header takes 12 bytes and the format chunk 8 + 16, so the data chunk begins at byte
  // 36.
  EXPECT_EQ(std::string(header + 36, 4), "data");
  std::filesystem::remove(path);
  // A file that cannot be opened is reported by the return value, not by an exception.
  EXPECT_FALSE(Synth::WriteWav("/nonexistent-dir/x.wav", b));
}

}  // namespace
}  // namespace zembra::engine
