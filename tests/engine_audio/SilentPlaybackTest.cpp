// Headless runs make no sound but keep the sources' timing, and say nothing.
#include <gtest/gtest.h>

#include <memory>

#include "zembralib/engine/audio/AudioSource.h"
#include "zembralib/engine/audio/AudioSystem.h"
#include "zembralib/engine/audio/Synth.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"

namespace zembra::engine {
namespace {

TEST(SilentPlaybackTest, HeadlessSourcesKeepTimeWithoutDeviceOrWarning) {
  int warnings = 0;
  const auto id = Log::Subscribe([&](const std::string&, const std::string&, LogType type) {
    // Each warning or error adds 1, other messages add 0.
    warnings += type == LogType::Warning || type == LogType::Error;
  });
  {
    // The test adds no AudioSystem of its own, yet a silent one is current below.
    Engine engine(std::make_unique<HeadlessPlatform>());
    auto& s = GameObject::Create("Sound").AddComponent<AudioSource>();
    s.clip = Synth::ToClip("half", std::vector<float>(22050, 0.5f), 44100);  // 0.5 s
    s.pitch = 2.0f;  // plays in 0.25 s
    s.Play();
    EXPECT_EQ(AudioSystem::Current().backend(), AudioBackend::Silent);
    EXPECT_TRUE(s.isPlaying());
    // Playback follows engine time: 0.15 s at pitch 2 is 0.3 s into the 0.5 s clip.
    engine.RunSeconds(0.15);
    EXPECT_TRUE(s.isPlaying());
    // Now 0.35 s in total, past the end at 0.25 s.
    engine.RunSeconds(0.2);
    EXPECT_FALSE(s.isPlaying());

    s.loop = true;
    s.Play();
    // Eight passes of 0.25 s, so only looping can keep the source playing.
    engine.RunSeconds(2.0);
    EXPECT_TRUE(s.isPlaying());
    s.Stop();
    EXPECT_FALSE(s.isPlaying());

    s.clip = nullptr;
    s.Play();
    EXPECT_FALSE(s.isPlaying());
  }
  // Comes after the engine's block has closed, so messages logged during its shutdown are counted
  // too.
  Log::Unsubscribe(id);
  EXPECT_EQ(warnings, 0);
}

TEST(AudioLifetimeTest, SourcesOutliveTheirSystem) {
  Engine engine(std::make_unique<HeadlessPlatform>());
  // Held by the test and not handed to the engine, so that it can be destroyed while the source
  // still exists.
  auto system = std::make_unique<AudioSystem>(AudioBackend::Loopback);
  auto& s = GameObject::Create("Sound").AddComponent<AudioSource>();
  s.clip = Synth::ToClip("tone", Synth::Oscillator(Synth::Wave::Sine, 440.0f, 0.0f, 0.5f));
  system->Play(s);
  // Goes away in the middle of playback. The source must then report that it is stopped instead of
  // asking a system that is gone.
  system.reset();
  EXPECT_FALSE(s.isPlaying());
  s.Stop();  // no system: nothing to do, nothing to crash
}

}  // namespace
}  // namespace zembra::engine
