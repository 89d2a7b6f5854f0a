// The six synthesised sounds and the sound player the scene gets.
#include <cmath>

#include <gtest/gtest.h>

#include "zembralib/engine/audio/AudioClip.h"
#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/audio/Synth.h"
#include "game/AudioManager.h"
#include "game/GameLookBuilders.h"
#include "game/GameSounds.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Measures the synthesised sounds as numbers: length, loudness, zero crossings and the strongest
// frequency. Rendered buffers are examined directly, then the player built for the scene is
// checked entry by entry, and finally its mixed output is recorded through a loopback device to
// hear the pitch steps. The player is reachable through a static instance that building again
// reuses, so it is shared state that must be cleared between tests.
class SoundsTest : public LookTest {
 protected:
  // Runs before the base class destroys the engine, and keeps the next test from being handed this
  // test's player.
  ~SoundsTest() override { AudioManager::instance.reset(); }
};

// Frequency of the strongest partial near `expected`, by correlating with
// sines around it (a tiny spectrum over the first 0.1 s).
// `stride` 2 reads one channel of interleaved stereo.
float PeakFrequencyNear(const engine::Synth::Buffer& samples, float expected, int stride = 1) {
  const int n = std::min<int>(static_cast<int>(samples.size()) / stride, engine::Synth::kSampleRate / 10);
  // Powers are never negative, so the first candidate always replaces this start value; silence
  // therefore returns the low end of the range.
  float best = 0, bestPower = -1;
  // Scans 20% either way in 1 Hz steps; for 523.25 that is about 419 to 628 Hz.
  for (float f = expected * 0.8f; f <= expected * 1.2f; f += 1.0f) {
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
      const double phase = 2.0 * M_PI * f * i / engine::Synth::kSampleRate;
      re += samples[i * stride] * std::cos(phase);
      im += samples[i * stride] * std::sin(phase);
    }
    // Adding the squares of both sums makes the result independent of where in its cycle the tone
    // begins.
    const float power = static_cast<float>(re * re + im * im);
    if (power > bestPower) bestPower = power, best = f;
  }
  return best;
}

TEST_F(SoundsTest, EverySoundIsShortAudibleAndInRange) {
  ASSERT_EQ(GameSounds::Names().size(), 6u);
  for (const std::string& name : GameSounds::Names()) {
    for (int v = 0; v < GameSounds::VariantCount(name); ++v) {
      const auto samples = GameSounds::Render(name, v);
      const float seconds = static_cast<float>(samples.size()) / engine::Synth::kSampleRate;
      EXPECT_GT(seconds, 0.03f) << name;
      EXPECT_LT(seconds, 1.2f) << name;
      EXPECT_LE(engine::Synth::Peak(samples), 0.9f) << name;
      EXPECT_GT(engine::Synth::Rms(samples), 0.02f) << name;
      // Ends quietly: no click when the clip stops.
      const std::size_t tail = samples.size() - samples.size() / 50;
      for (std::size_t i = tail; i < samples.size(); ++i) EXPECT_LT(std::abs(samples[i]), 0.1f) << name;
    }
  }
  EXPECT_TRUE(GameSounds::Render("unknown").empty());
}

TEST_F(SoundsTest, PerfectPlaceIsAPitchedNoteAndTheThudIsLow) {
  EXPECT_NEAR(PeakFrequencyNear(GameSounds::Render("perfect_place"), 523.25f), 523.25f, 6.0f);
  // The thud's energy sits well below the note's.
  const auto thud = GameSounds::Render("brick_drop");
  int crossings = 0;
  for (std::size_t i = 1; i < thud.size(); ++i) crossings += (thud[i - 1] < 0) != (thud[i] < 0);
  // A wave crosses zero twice per cycle, hence the division by 2: 100 crossings in 0.25 s mean 200
  // Hz.
  const float zeroCrossingRate = crossings / (thud.size() / static_cast<float>(engine::Synth::kSampleRate)) / 2;
  EXPECT_LT(zeroCrossingRate, 250.0f);
  // The fail tone falls: its first tenth rises and falls faster than its last.
  const auto fail = GameSounds::Render("play_fail");
  auto rate = [&](std::size_t from, std::size_t to) {
    int c = 0;
    for (std::size_t i = from + 1; i < to; ++i) c += (fail[i - 1] < 0) != (fail[i] < 0);
    return c;
  };
  const std::size_t tenth = fail.size() / 10;
  // Both windows are a tenth of the clip long, so the raw counts can be compared without dividing
  // by time. More than double means the tone drops by over an octave.
  EXPECT_GT(rate(0, tenth), 2 * rate(8 * tenth, 9 * tenth));
}

TEST_F(SoundsTest, TheScenePlayerCarriesTheSixSoundsAndPlaysThem) {
  AudioManager* player = GameLookBuilders::BuildSoundPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(AudioManager::instance.get(), player);
  ASSERT_EQ(player->sounds.size(), 6u);
  // Starts after the build, so the warning check below covers the lookups and plays.
  testsupport::LogCapture log;
  for (const std::string& name : GameSounds::Names()) {
    SoundConfig* entry = player->Find(name);
    ASSERT_NE(entry, nullptr) << name;
    // An entry carries either a single clip or a list of variants.
    EXPECT_TRUE(entry->clip || !entry->clips.empty()) << name;
    ASSERT_TRUE(entry->source) << name;
    EXPECT_EQ(entry->source->outputAudioMixerGroup, player->mixerGroup.get());
    // The perfect placement gets a series step; the other sounds are played without one.
    player->Play(name, name == "perfect_place" ? std::optional<int>(4) : std::nullopt);
    EXPECT_TRUE(entry->source->isPlaying()) << name;
  }
  EXPECT_TRUE(log.Of(engine::LogType::Warning).empty());
  // Step 4 is seven semitones up, and a semitone is a factor of about 1.0595, so the pitch is
  // close to 1.498.
  EXPECT_FLOAT_EQ(player->Find("perfect_place")->source->pitch, std::pow(1.059463f, 7.0f));
  EXPECT_EQ(player->Find("brick_drop")->clips.size(), 2u);

  // Built again (a scene reload): the first player stays the only one.
  AudioManager* again = GameLookBuilders::BuildSoundPlayer();
  EXPECT_EQ(again, player);
}

TEST_F(SoundsTest, ThePerfectSeriesClimbsTheScaleAudibly) {
  // What reaches the speakers: OpenAL's loopback device mixes the player's output.
  engine.AddSystem(std::make_unique<engine::AudioSystem>(engine::AudioBackend::Loopback, 44100));
  auto* audio = engine.GetSystem<engine::AudioSystem>();
  // The loopback device may not exist on this machine, in which case the system reports another
  // backend and there is nothing to record.
  if (audio->backend() != engine::AudioBackend::Loopback) GTEST_SKIP() << "no OpenAL loopback device";
  AudioManager* player = GameLookBuilders::BuildSoundPlayer();
  // Semitones above the first note for each series step, ending an octave up.
  const int steps[] = {0, 2, 3, 5, 7, 8, 10, 12};
  float previous = 0.0f;
  for (int k = 0; k < 8; ++k) {
    player->Play("perfect_place", k);
    engine.RunFrames(1);  // parameters reach the mixer
    const auto out = audio->RenderSamples(44100 / 8);
    // Twelve semitones double the frequency; step 4 gives 523.25 * 2^(7/12), about 784 Hz.
    const float expected = 523.25f * std::pow(2.0f, steps[k] / 12.0f);
    const float heard = PeakFrequencyNear(out, expected, 2);
    // Neighbouring semitones lie about 6% apart, so 1% cannot mistake one note for the next.
    EXPECT_NEAR(heard, expected, expected * 0.01f) << "step " << k;
    // The smallest step in the table is one semitone, a factor of about 1.059, which clears 1.04
    // with room for the 1 Hz grid.
    EXPECT_GT(heard, previous * 1.04f) << "step " << k << " must sound higher than the one before";
    previous = heard;
  }
}

}  // namespace
