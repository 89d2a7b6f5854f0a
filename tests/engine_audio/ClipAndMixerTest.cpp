/*
 * Checks, with no audio system running, how clip samples are cleaned up and how volumes multiply
 * from a source through its groups to the master. The master group is shared by the whole process,
 * so the mixer test sets its volume back to 1 at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "zembralib/engine/audio/AudioClip.h"
#include "zembralib/engine/audio/AudioMixerGroup.h"
#include "zembralib/engine/audio/AudioSource.h"

namespace zembra::engine {
namespace {

TEST(AudioClipTest, KeepsSamplesInRangeAndKnowsItsLength) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Four samples at 8 Hz last 4 / 8 = 0.5 s. Values beyond full scale clamp to 1 or -1, and NaN
  // becomes silence.
  auto clip = AudioClip::FromSamples("c", {0.5f, 2.0f, -3.0f, nan}, 8);
  EXPECT_EQ(clip->samples(), (std::vector<float>{0.5f, 1.0f, -1.0f, 0.0f}));
  EXPECT_FLOAT_EQ(clip->length(), 0.5f);
  EXPECT_EQ(clip->name(), "c");
  EXPECT_THROW(AudioClip::FromSamples("bad", {0.0f}, 0), std::invalid_argument);
}

TEST(AudioMixerGroupTest, GainMultipliesUpToTheMaster) {
  AudioMixerGroup sfx("SFX");
  AudioMixerGroup ui("UI", &sfx);
  sfx.volume = 0.5f;
  ui.volume = 0.8f;
  AudioMixerGroup::Master().volume = 0.5f;
  // 0.8 * 0.5 * 0.5 = 0.2: sfx was given no parent, yet the master still counts.
  EXPECT_FLOAT_EQ(ui.EffectiveVolume(), 0.2f);
  EXPECT_FLOAT_EQ(AudioMixerGroup::Master().EffectiveVolume(), 0.5f);

  AudioSource source;  // not attached: only the gain arithmetic
  source.volume = 1.5f;  // clamped
  source.outputAudioMixerGroup = &ui;
  EXPECT_FLOAT_EQ(source.EffectiveVolume(), 0.2f);
  source.outputAudioMixerGroup = nullptr;
  EXPECT_FLOAT_EQ(source.EffectiveVolume(), 0.5f);

  sfx.parent = &ui;  // a loop made by mistake ends instead of spinning
  EXPECT_GE(ui.EffectiveVolume(), 0.0f);
  AudioMixerGroup::Master().volume = 1.0f;
}

}  // namespace
}  // namespace zembra::engine
