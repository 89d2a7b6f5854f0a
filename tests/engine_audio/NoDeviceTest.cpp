// A machine without a sound device: one warning, then silence that still
// behaves like playback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/audio/Synth.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"

namespace {
// OpenAL reads its driver list once, at its first call: hide every driver
// before anything in this process touches it.
const bool kDriversHidden = [] { return setenv("ALSOFT_DRIVERS", "no-such-driver", 1) == 0; }();
}  // namespace

namespace zembra::engine {
namespace {

TEST(NoDeviceTest, OneWarningThenSilentPlayback) {
  ASSERT_TRUE(kDriversHidden);
  std::vector<std::string> warnings;
  const auto id = Log::Subscribe([&](const std::string& message, const std::string&, LogType type) {
    if (type == LogType::Warning) warnings.push_back(message);
  });
  {
    Engine engine(std::make_unique<HeadlessPlatform>());
    engine.AddSystem(std::make_unique<AudioSystem>(AudioBackend::Device));
    AudioSystem& audio = AudioSystem::Current();
    EXPECT_EQ(audio.backend(), AudioBackend::Silent);
    EXPECT_TRUE(audio.deviceName().empty());
    EXPECT_TRUE(audio.RenderSamples(100).empty());

    auto& s = GameObject::Create("Sound").AddComponent<AudioSource>();
    s.clip = Synth::ToClip("tone", Synth::Oscillator(Synth::Wave::Sine, 440.0f, 0.0f, 0.2f));
    for (int i = 0; i < 5; ++i) {
      s.Play();
      EXPECT_TRUE(s.isPlaying());
      engine.RunFrames(120);
      EXPECT_FALSE(s.isPlaying());
    }
  }
  Log::Unsubscribe(id);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("no sound device"), std::string::npos) << warnings[0];
}

}  // namespace
}  // namespace zembra::engine
