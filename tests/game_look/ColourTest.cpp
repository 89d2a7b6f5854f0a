// The colour code of the game controller: the bricks' tint by level, the
// sky's two colours at a position and the position that follows the tower.
// The gradient is a ramp from black to white, so a colour's red channel reads
// back the position it was evaluated at.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "zembralib/engine/render/Camera.h"
#include "game/GameLookBuilders.h"
#include "game/GradientQuad.h"
#include "game/LevelState.h"
#include "game/StackGame.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

engine::ColorGradient Ramp() {
  return engine::ColorGradient({{{0, 0, 0, 1}, 0.0f}, {{1, 1, 1, 1}, 1.0f}}, {{1.0f, 0.0f}});
}

class ColourTest : public LookTest {
 protected:
  ColourTest() {
    auto& cameraObject = engine::GameObject::Create("Main Camera");
    auto& camera = cameraObject.AddComponent<engine::Camera>();
    sky = GameLookBuilders::BuildSky(camera).GetComponent<GradientQuad>();
    // The controller's colour operations alone: it is never started, so no
    // round or intro runs.
    game = &engine::GameObject::Create("StackGame").AddComponent<StackGame>();
    game->skyGradient = sky->handle<GradientQuad>();
    game->gradient = Ramp();
    game->ls = std::make_shared<LevelState>(nullptr);
  }

  // The position a colour of the ramp was read at.
  static float Position(const engine::Color& c) { return c.r; }

  GradientQuad* sky = nullptr;
  StackGame* game = nullptr;
};

TEST_F(ColourTest, BrickTintRunsThroughTheGradientEverySixteenLevels) {
  ASSERT_EQ(game->GradientCycles, 16);
  const struct {
    int level;
    float position;
  } cases[] = {{0, 0.0f}, {1, 0.0625f}, {4, 0.25f}, {8, 0.5f}, {15, 0.9375f}, {16, 0.0f}, {20, 0.25f}, {40, 0.5f}};
  for (const auto& c : cases) {
    EXPECT_NEAR(Position(game->LevelToColor(c.level)), c.position, 1e-5f) << "level " << c.level;
  }
  game->GradientCycles = 4;
  EXPECT_NEAR(Position(game->LevelToColor(3)), 0.75f, 1e-5f);
}

TEST_F(ColourTest, TheLowerSkyColourIsALittleBehindTheUpperOne) {
  ASSERT_FLOAT_EQ(game->skyGradientOffsetF, 0.1f);
  const struct {
    float f, top, bottom;
  } cases[] = {{0.5f, 0.5f, 0.4f}, {0.05f, 0.05f, 0.95f}, {0.0f, 0.0f, 0.9f}, {1.3f, 0.3f, 0.2f}};
  for (const auto& c : cases) {
    game->UpdateSkyColors(c.f);
    EXPECT_NEAR(Position(sky->colorTop), c.top, 1e-5f) << "f " << c.f;
    EXPECT_NEAR(Position(sky->colorBottom), c.bottom, 1e-5f) << "f " << c.f;
  }
}

TEST_F(ColourTest, SkyFollowsTheTowerOnePassEveryTwoHundredLevels) {
  game->updateSkyGradients = true;
  ASSERT_EQ(game->SkyGradientCycles, 200);
  // The target is the level of the brick last placed, (nextBrickLevel - 1) / 200.
  const struct {
    int nextBrickLevel;
    float position;
  } targets[] = {{1, 0.0f}, {2, 0.005f}, {101, 0.5f}, {151, 0.75f}, {201, 0.0f}};
  for (const auto& t : targets) {
    game->ls->nextBrickLevel = t.nextBrickLevel;
    game->UpdateSkyF(true);
    EXPECT_NEAR(game->skyF, static_cast<float>(t.nextBrickLevel - 1) / 200.0f, 1e-6f) << t.nextBrickLevel;
    EXPECT_NEAR(Position(sky->colorTop), t.position, 1e-5f) << t.nextBrickLevel;
  }
  // Each frame without force closes a fifth of the remaining distance.
  game->ls->nextBrickLevel = 1;
  game->UpdateSkyF(true);
  game->ls->nextBrickLevel = 101;
  game->UpdateSkyF(false);
  EXPECT_NEAR(game->skyF, 0.1f, 1e-6f);
  game->UpdateSkyF(false);
  EXPECT_NEAR(game->skyF, 0.18f, 1e-6f);
  // Between an intro's start and the round's readiness the sky stays put.
  game->updateSkyGradients = false;
  game->ls->nextBrickLevel = 181;
  game->UpdateSkyF(true);
  EXPECT_NEAR(game->skyF, 0.18f, 1e-6f);
}

}  // namespace
