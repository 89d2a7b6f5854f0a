#pragma once
// A headless engine with a preference store in a temporary folder, for the
// game-look tests. Frames advance a virtual clock by 1/60 s each.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/storage/PreferenceStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

class LookTest : public ::testing::Test {
 protected:
  LookTest() : engine(std::make_unique<engine::HeadlessPlatform>()) {
    engine.AddSystem(std::make_unique<engine::PreferenceStore>(dir / "prefs.json"));
    engine.RunFrames(1);  // started, with an active scene
  }

  // Runs fn with wakes deferred, as a scene builder or a template does, so
  // fields set after AddComponent are in place before Awake.
  void Build(const std::function<void()>& fn) {
    engine.BeginBuild();
    fn();
    engine.EndBuild();
  }

  // Frames until pred holds; the game-clock seconds that took.
  double SecondsUntil(const std::function<bool()>& pred, int maxFrames = 1000) {
    const double start = engine::Time::time();
    EXPECT_TRUE(engine.RunUntil(pred, maxFrames));
    return engine::Time::time() - start;
  }

  static constexpr double kFrame = 1.0 / 60.0;

  testsupport::TempDir dir;
  engine::Engine engine;
};
