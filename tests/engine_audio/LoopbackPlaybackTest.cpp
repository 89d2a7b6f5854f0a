// Playback through OpenAL's loopback device: what the mixer produces is read
// back and measured, so gain and pitch are checked on real output.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "zembralib/engine/audio/AudioMixerGroup.h"
#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/audio/Synth.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "tests/engine_audio/SignalMeasure.h"

namespace zembra::engine {
namespace {

using testing::FrequencyOf;
using testing::RmsOf;

constexpr int kRate = 44100;
// OpenAL Soft ramps gain changes over a few milliseconds; measure after that.
constexpr std::size_t kSettleSamples = 2 * 2048;

// Runs a headless engine with a loopback audio system, so a test pulls the mixed output itself
// through Render and measures it instead of listening to a device.
class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.AddSystem(std::make_unique<AudioSystem>(AudioBackend::Loopback, kRate));
    audio = engine.GetSystem<AudioSystem>();
    ASSERT_EQ(audio->backend(), AudioBackend::Loopback);
    // One second long: a test that does not loop it must render less than that, or the measured
    // signal runs into silence.
    sine = Synth::ToClip("a440", Synth::Oscillator(Synth::Wave::Sine, 440.0f, 0.0f, 1.0f));
  }

  // Each call makes a new game object, so sources never share one. The clip may be null.
  AudioSource& Source(std::shared_ptr<AudioClip> clip) {
    auto& s = GameObject::Create("Sound").AddComponent<AudioSource>();
    s.clip = std::move(clip);
    return s;
  }

  // The length is in frames, cut to a whole number. The result is interleaved stereo, which is why
  // the measurements below use stride 2 to read one channel.
  std::vector<float> Render(float seconds) { return audio->RenderSamples(int(seconds * kRate)); }

  // The engine owns the audio system and `audio` only points into it. Members are destroyed in
  // reverse order, so the fixture lets go of its clip before the engine goes.
  Engine engine{std::make_unique<HeadlessPlatform>()};
  AudioSystem* audio = nullptr;
  std::shared_ptr<AudioClip> sine;
};

TEST_F(LoopbackTest, OutputFollowsVolumeGroupGainAndPitch) {
  AudioSource& reference = Source(sine);
  reference.Play();
  // Level at volume 1 with no group. The cases below are divided by it, so the clip's own
  // amplitude cancels out.
  const double referenceRms = RmsOf(Render(0.3f), 2, kSettleSamples);
  ASSERT_GT(referenceRms, 0.1);
  reference.Stop();

  AudioMixerGroup effects("Effects");
  struct Case {
    float volume, groupVolume, pitch;
  };
  // The fourth row, for example, expects 0.8 * 0.5 = 0.4 of the reference level at 440 * 2 = 880
  // Hz.
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f},
      {0.5f, 1.0f, 1.0f},
      {1.0f, 0.25f, 1.0f},
      {0.8f, 0.5f, 2.0f},
      {1.0f, 1.0f, float(std::pow(1.059463, 5))},  // the fourth perfect placement: 587.3 Hz
      {1.0f, 1.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "volume " << c.volume << " group " << c.groupVolume << " pitch " << c.pitch);
    effects.volume = c.groupVolume;
    AudioSource& s = Source(sine);
    s.volume = c.volume;
    s.pitch = c.pitch;
    s.outputAudioMixerGroup = &effects;
    s.Play();
    // At pitch 2 the one-second clip is used up in 0.5 s, so 0.4 s still lies inside it.
    const auto out = Render(0.4f);
    EXPECT_NEAR(FrequencyOf(out, kRate, 2, kSettleSamples), 440.0 * c.pitch, 440.0 * c.pitch * 0.003);
    // The RMS of a sine does not depend on its frequency, so this checks the gain alone even where
    // the pitch differs.
    EXPECT_NEAR(RmsOf(out, 2, kSettleSamples) / referenceRms, c.volume * c.groupVolume, 0.02);
    s.Stop();
  }
}

TEST_F(LoopbackTest, ChangesWhilePlayingApplyFromTheNextFrame) {
  AudioMixerGroup music("Music");
  AudioSource& s = Source(sine);
  s.loop = true;
  s.outputAudioMixerGroup = &music;
  s.Play();
  const double before = RmsOf(Render(0.2f), 2, kSettleSamples);

  s.volume = 0.5f;
  music.volume = 0.5f;
  AudioMixerGroup::Master().volume = 0.5f;
  // The voice is already playing, so the new volumes need an engine frame to reach it before the
  // next render.
  engine.RunFrames(1);
  const double after = RmsOf(Render(0.2f), 2, kSettleSamples);
  // Put back at once, because the master group outlives this test and would halve the level in
  // later ones.
  AudioMixerGroup::Master().volume = 1.0f;
  // Source, group and master are each halved: 0.5 * 0.5 * 0.5 = 0.125.
  EXPECT_NEAR(after / before, 0.125, 0.01);
}

TEST_F(LoopbackTest, PlayRestartsFromTheBeginningAndClipsEnd) {
  auto shortClip = Synth::ToClip("short", Synth::Oscillator(Synth::Wave::Sine, 440.0f, 0.0f, 0.25f));
  AudioSource& s = Source(shortClip);
  s.Play();
  Render(0.15f);
  EXPECT_NEAR(s.time(), 0.15f, 0.02f);
  s.Play();  // again while still sounding: from the start
  EXPECT_TRUE(s.isPlaying());
  EXPECT_NEAR(s.time(), 0.0f, 0.01f);
  // Without the restart the clip would be at 0.15 + 0.2 = 0.35 s, past its end at 0.25 s, so still
  // playing here proves that it began again.
  Render(0.2f);
  EXPECT_TRUE(s.isPlaying());  // 0.2 s into a 0.25 s clip
  Render(0.1f);
  EXPECT_FALSE(s.isPlaying());
  EXPECT_LT(RmsOf(Render(0.1f), 2), 1e-4);
}

TEST_F(LoopbackTest, LoopingPlaysOnUntilStopped) {
  auto shortClip = Synth::ToClip("short", Synth::Oscillator(Synth::Wave::Sine, 440.0f, 0.0f, 0.1f));
  AudioSource& s = Source(shortClip);
  s.loop = true;
  s.Play();
  // Five passes of the 0.1 s clip.
  const auto out = Render(0.5f);
  EXPECT_TRUE(s.isPlaying());
  // The last 4410 values are 2205 stereo frames, the final 50 ms. Sound there shows that the loop
  // is still heard, not merely reported as playing.
  EXPECT_GT(RmsOf(std::vector<float>(out.end() - 4410, out.end()), 2), 0.1);
  s.Stop();
  EXPECT_FALSE(s.isPlaying());
  Render(0.02f);  // the stop's short fade-out
  EXPECT_LT(RmsOf(Render(0.1f), 2), 1e-4);
}

TEST_F(LoopbackTest, DifferentSoundsOverlap) {
  AudioSource& a = Source(sine);
  AudioSource& b = Source(Synth::ToClip("e659", Synth::Oscillator(Synth::Wave::Sine, 659.0f, 0.0f, 1.0f)));
  // At 0.4 each, the two tones together stay below full scale, so no clipping disturbs the ratio.
  a.volume = b.volume = 0.4f;
  a.Play();
  b.Play();
  const double both = RmsOf(Render(0.3f), 2, kSettleSamples);
  b.Stop();
  // Lets the fade-out of the stopped source pass, so that it does not count towards the single
  // tone's level.
  Render(0.02f);
  const double one = RmsOf(Render(0.3f), 2, kSettleSamples);
  EXPECT_NEAR(both / one, std::sqrt(2.0), 0.05);  // two uncorrelated tones of equal level
}

TEST_F(LoopbackTest, SourceWithoutClipPlaysNothing) {
  AudioSource& s = Source(nullptr);
  s.Play();
  EXPECT_FALSE(s.isPlaying());
  EXPECT_LT(RmsOf(Render(0.1f), 2), 1e-6);
}

TEST_F(LoopbackTest, DestroyingSourcesAndDroppingClipsIsSafeWhilePlaying) {
  AudioSource& s = Source(Synth::ToClip("tmp", Synth::Oscillator(Synth::Wave::Saw, 220.0f, 0.0f, 1.0f)));
  s.Play();
  Render(0.05f);
  s.clip.reset();  // the playing clip now has no owner but the system's buffer
  engine.RunFrames(61);  // housekeeping forgets unused clips
  Render(0.05f);
  Destroy(s.gameObject());
  engine.RunFrames(1);
  // Skips the first 1024 stereo frames, about 23 ms, so that a fade-out of the destroyed source is
  // not taken for sound.
  EXPECT_LT(RmsOf(Render(0.1f), 2, 2048), 1e-4);
}

}  // namespace
}  // namespace zembra::engine
