/*
 * Checks the haptics front end, a static interface that passes impacts to a replaceable backend,
 * and the SDL backend with no controller attached. The fixture installs a recording backend, so a
 * test can make requests and then read what got through. Backend and enabled flag are shared by
 * the whole process, so both are put back after each fixture test.
 */
#include <gtest/gtest.h>

#include <memory>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "packages/haptics/Haptics.h"
#include "packages/haptics/RecordingHapticsBackend.h"
#include "packages/haptics/SdlRumbleBackend.h"
#include "zembralib/engine/EngineAlias.h"

namespace zembra::haptics {
namespace {

class HapticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<RecordingHapticsBackend>();
    // Taken before the move below, which leaves `backend` empty.
    recorded = backend.get();
    Haptics::SetBackend(std::move(backend));
    Haptics::SetEnabled(true);
  }
  void TearDown() override {
    Haptics::SetBackend(nullptr);
    Haptics::SetEnabled(true);
  }
  RecordingHapticsBackend* recorded = nullptr;
};

TEST_F(HapticsTest, EveryRequestChecksTheGlobalFlag) {
  EXPECT_TRUE(Haptics::IsEnabled());  // on unless switched off
  Haptics::LightImpact();
  Haptics::HeavyImpact();
  Haptics::SetEnabled(false);
  EXPECT_FALSE(Haptics::IsEnabled());
  Haptics::LightImpact();
  Haptics::HeavyImpact();
  Haptics::SetEnabled(true);
  Haptics::LightImpact();
  // Five impacts are requested; the two made while the flag is off are missing, not queued for
  // later.
  EXPECT_EQ(recorded->impacts, (std::vector<Impact>{Impact::Light, Impact::Heavy, Impact::Light}));
  EXPECT_EQ(recorded->Count(Impact::Light), 2u);
}

TEST_F(HapticsTest, HeadlessDefaultBackendDoesNothingQuietly) {
  engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
  Haptics::SetBackend(nullptr);
  EXPECT_NE(dynamic_cast<NullHapticsBackend*>(&Haptics::Backend()), nullptr);
  Haptics::HeavyImpact();
}

TEST(SdlRumbleBackendTest, WithoutControllerImpactsDoNothing) {
  // No window, no video subsystem: only the controller subsystem starts, and
  // with no controller attached (as on a build machine) nothing happens.
  SdlRumbleBackend backend;
  // With a controller attached the last expectation could not hold.
  if (backend.HasController()) GTEST_SKIP() << "a game controller is attached";
  backend.Play(Impact::Light);
  backend.Play(Impact::Heavy);
  EXPECT_FALSE(backend.HasController());
}

}  // namespace
}  // namespace zembra::haptics
