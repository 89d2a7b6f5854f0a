// A whole round as a player plays it: taps through the platform timed by
// where the sliding brick is, then what the screens show after the fall and
// after the restart.
#include <cmath>

#include "tests/game/GameFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {
namespace {

class EndToEndTest : public GameTest {
 protected:
  // Waits for the input pause and for the sliding brick to reach `offset`
  // past the brick below on its axis, then taps (read in the next frame).
  void TapWhenAt(float offset) {
    Brick* brick = Moving();
    ASSERT_NE(brick, nullptr);
    const engine::Vec3 dir = brick->MovementDir;
    const BrickData below = Top();
    const float target = (dir.x != 0 ? below.centerOfMassX : below.centerOfMassZ) + offset;
    const float step = game->BrickSpeed * engine::Time::fixedDeltaTime();
    ASSERT_TRUE(RunUntil([&] {
      const engine::Vec3 p = brick->transform().position();
      const float along = dir.x != 0 ? p.x : p.z;
      return Now() > game->nextAllowedInput && along >= target - step;
    }));
    TapAndStep();
  }
};

TEST_F(EndToEndTest, ARoundFromTheFirstTapToTheRestart) {
  LaunchReady();
  Frames(35);  // the home screen fades in
  EXPECT_TRUE(CanvasShown(ui->HomeCanvas));
  EXPECT_FALSE(game->ScoreText->enabled());
  TapAndStep();

  // Five bricks that stand: two perfect, three a little off.
  const float offsets[] = {-0.06f, 0.25f, -0.08f, 0.2f, -0.3f};
  for (float offset : offsets) {
    TapWhenAt(offset);
    ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayActive) << offset;
  }
  EXPECT_EQ(game->ScoreText->text, "5");
  EXPECT_TRUE(game->ScoreText->enabled());
  EXPECT_GE(game->ls->perfect_total, 2);
  EXPECT_EQ(StoredTopScore(), 5);

  // The sixth is released far past the tower and falls.
  TapWhenAt(0.9f);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  Brick* fallen = game->ls->bricksData.back().brick.get();
  const float fallenY = fallen->transform().position().y;
  Frames(60);
  EXPECT_TRUE(CanvasShown(ui->LoseCanvas));
  EXPECT_TRUE(CanvasShown(ui->GameCanvas));  // the lose screen comes over the game screen
  EXPECT_EQ(ui->TopScoreText->text, "5");
  EXPECT_EQ(game->ScoreText->text, "5");
  EXPECT_EQ(StoredTopScore(), 5);
  EXPECT_LT(fallen->transform().position().y, fallenY - 0.3f);  // it topples under physics
  EXPECT_EQ(events.Named("level.lost").at(0).data["score"], 6);

  // A tap restarts: the screens fade out, a new round comes up.
  TapAndStep();
  ASSERT_TRUE(RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }));
  Frames(40);
  EXPECT_TRUE(CanvasHidden(ui->LoseCanvas));
  EXPECT_TRUE(CanvasHidden(ui->GameCanvas));
  EXPECT_TRUE(CanvasShown(ui->HomeCanvas));
  EXPECT_FALSE(game->ScoreText->enabled());
  EXPECT_EQ(game->ScoreText->text, "0");
  EXPECT_FLOAT_EQ(game->TitleText->GetAlpha(), 1.0f);
  EXPECT_EQ(game->ls->bricksData.size(), 1u);
  EXPECT_EQ(game->level_num, 2);
  // The camera is back where it started.
  EXPECT_NEAR(game->Camera->transform().position().y, game->initCameraPosition.y + values.BrickHeight,
              game->CameraStep);
}

}  // namespace
}  // namespace gametest
