#pragma once
// An engine on the headless platform at 20 frames per second (0.05 s of game
// time per frame), started and standing at game time 0.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/tween/Tween.h"
#include "zembralib/engine/tween/TweenManager.h"
#include "zembralib/engine/EngineAlias.h"

class TweenFixture : public ::testing::Test {
 protected:
  TweenFixture() : platform_(new engine::HeadlessPlatform()), engine_(std::unique_ptr<engine::Platform>(platform_)) {
    engine_.targetFrameRate = 20;
    engine_.RunFrames(1);
    logId_ = engine::Log::Subscribe([this](const std::string& message, const std::string&, engine::LogType type) {
      if (type == engine::LogType::Exception) exceptions_.push_back(message);
    });
  }
  ~TweenFixture() override { engine::Log::Unsubscribe(logId_); }

  double Now() const { return engine_.clock().time; }
  // Runs frames until the game clock reaches t (to within a tenth of a frame).
  void RunTo(double t) {
    while (Now() + 0.01 < t && !engine_.hasQuit()) engine_.Step();
  }
  engine::TweenManager& Manager() { return engine_.GetOrAddSystem<engine::TweenManager>(); }

  engine::HeadlessPlatform* platform_;
  engine::Engine engine_;
  std::vector<std::string> exceptions_;
  std::uint64_t logId_ = 0;
};

// A float the tests animate, reachable through a getter and a setter.
struct Value {
  float v = 0.0f;
  int writes = 0;
  std::function<float()> getter() {
    return [this] { return v; };
  }
  std::function<void(float)> setter() {
    return [this](float x) {
      v = x;
      ++writes;
    };
  }
};
