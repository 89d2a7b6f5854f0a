// The two intro timelines, the input pauses around them and the round
// numbers the analytics events carry.
#include <algorithm>
#include <cmath>

#include "tests/game/GameFixture.h"
#include "zembralib/core/MiscExtensions.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {
namespace {

using engine::Vec3;

constexpr float kTol = 1.5f / 60.0f;

TEST_F(GameTest, FirstIntroRunsTheTitleThenTheSkyThenOpensTheRound) {
  Launch({1.0, 1.0, 0.2f});
  platform_->ScheduleTap(2.3);  // during the intro: does nothing

  float appStart = -1, titleFull = -1, skyDone = -1, dust = -1, home = -1, brickShown = -1;
  float titleAtMid = -1;
  Brick* base = game->ls->bricksData.front().brick.get();
  ASSERT_NE(base, nullptr);
  EXPECT_FALSE(base->meshRenderer()->enabled());
  EXPECT_FLOAT_EQ(game->TitleText->GetAlpha(), 0.0f);
  while (Now() < 3.2f) {
    Frames(1);
    const float t = Now();
    if (appStart < 0 && Playing("app_start")) appStart = t;
    if (titleAtMid < 0 && t >= 1.5f) titleAtMid = game->TitleText->GetAlpha();
    if (titleFull < 0 && game->TitleText->GetAlpha() >= 1.0f) titleFull = t;
    if (skyDone < 0 && !game->skyGradient->Transition) skyDone = t;
    if (dust < 0 && game->ParticlesDust->isPlaying()) dust = t;
    if (home < 0 && ui->HomeCanvas->gameObject().activeSelf()) home = t;
    if (brickShown < 0 && base->meshRenderer()->enabled()) {
      brickShown = t;
      EXPECT_LT(base->transform().position().y, -1.5f);  // rising from 2 below
    }
  }
  EXPECT_NEAR(appStart, 1.0f, kTol);
  EXPECT_NEAR(titleAtMid, 0.5f, 0.05f);  // linear fade
  EXPECT_NEAR(titleFull, 2.0f, kTol);
  EXPECT_NEAR(skyDone, 2.5f, kTol);
  EXPECT_NEAR(dust, 2.5f, kTol);
  EXPECT_NEAR(home, 2.5f, kTol);
  EXPECT_NEAR(brickShown, 2.5f, kTol);
  EXPECT_NEAR(base->transform().position().y, 0.0f, 1e-4f);  // back home 0.5 s later

  ASSERT_EQ(events.Count("level.ready"), 1);
  ASSERT_EQ(events.Count("game.ready"), 1);
  EXPECT_NEAR(events.Named("level.ready")[0].time, 2.5f, kTol);
  EXPECT_EQ(events.Named("level.ready")[0].data["level_num"], 1);
  // level.ready comes first, then game.ready, in the same frame.
  const auto names = events.Names();
  const auto ready = std::find(names.begin(), names.end(), "level.ready");
  ASSERT_NE(ready, names.end());
  EXPECT_EQ(*(ready + 1), "game.ready");
  EXPECT_EQ(events.Named("game.ready")[0].time, events.Named("level.ready")[0].time);
  EXPECT_TRUE(events.Named("game.ready")[0].data.contains("realtimeSinceStartup"));

  // The early tap did nothing; the round waits for its first tap.
  EXPECT_EQ(events.Count("level.start"), 0);
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);
  EXPECT_TRUE(game->updateSkyGradients);
}

TEST_F(GameTest, FirstTapStartsTheRoundAlongX) {
  LaunchReady();
  TapAndStep();
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayActive);
  ASSERT_EQ(events.Count("level.start"), 1);
  EXPECT_EQ(events.Named("level.start")[0].data["level_num"], 1);
  EXPECT_TRUE(Playing("play_start"));
  Brick* first = Moving();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->MovementDir, Vec3(1, 0, 0));
  EXPECT_EQ(first->transform().position(), Vec3(-values.BrickSpawnDistance, values.BrickHeight, 0.0f));
  // The title fades out in 0.5 s; the home screen goes, the game screen comes.
  Frames(40);
  EXPECT_FLOAT_EQ(game->TitleText->GetAlpha(), 0.0f);
  EXPECT_TRUE(CanvasHidden(ui->HomeCanvas));
  EXPECT_TRUE(CanvasShown(ui->GameCanvas));

  PlaceOff(0.2f);
  Brick* second = Moving();
  ASSERT_NE(second, first);
  EXPECT_EQ(second->MovementDir, Vec3(0, 0, 1));
  EXPECT_NEAR(second->transform().position().x, Top().centerOfMassX, 1e-6f);
  EXPECT_NEAR(second->transform().position().z, Top().centerOfMassZ - values.BrickSpawnDistance, 1e-6f);
  EXPECT_NEAR(second->transform().position().y, 2 * values.BrickHeight, 1e-6f);
}

TEST_F(GameTest, RestartTimelineAndRoundNumbers) {
  LaunchPlaying();
  PlaceAt(1.0f, 0.0f);  // a whole side off: the brick falls
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  ASSERT_EQ(events.Count("level.lost"), 1);
  EXPECT_EQ(events.Named("level.lost")[0].data["level_num"], 1);

  RunTo(game->nextAllowedInput + 0.05f);
  std::shared_ptr<LevelState> oldRound = game->ls;
  const float t0 = Now() + kFrame;
  platform_->ScheduleTap(t0);
  platform_->ScheduleTap(t0 + 1.05);  // inside the 1.1 s pause: dropped
  platform_->ScheduleTap(t0 + 1.15);  // starts round 2
  float prepared = -1, rising = -1;
  while (Now() < t0 + 1.3f) {
    Frames(1);
    if (prepared < 0 && game->ls != oldRound) prepared = Now();
    if (rising < 0 && prepared > 0) {
      Brick* base = game->ls->bricksData.front().brick.get();
      if (base && base->meshRenderer()->enabled()) rising = Now();
    }
  }
  ASSERT_EQ(events.Count("level.restart"), 1);
  EXPECT_EQ(events.Named("level.restart")[0].data["level_num"], 1);
  EXPECT_NEAR(events.Named("level.restart")[0].time, t0, kTol);
  EXPECT_NEAR(prepared - t0, 0.5f, kTol);
  EXPECT_NEAR(rising - t0, 0.8f, kTol);
  ASSERT_EQ(events.Count("level.ready"), 2);
  EXPECT_NEAR(events.Named("level.ready")[1].time - t0, 1.0f, kTol);
  EXPECT_EQ(events.Named("level.ready")[1].data["level_num"], 2);
  ASSERT_EQ(events.Count("level.start"), 2);
  EXPECT_NEAR(events.Named("level.start")[1].time - t0, 1.15f, kTol);
  EXPECT_EQ(events.Named("level.start")[1].data["level_num"], 2);
  EXPECT_EQ(events.Count("game.ready"), 1);  // only at the first intro
  // The restart's screens: the banner shows on every home screen but the first.
  EXPECT_TRUE(ui->BottomBannerAd->enabled());

  PlaceAt(1.0f, 0.0f);
  ASSERT_EQ(events.Count("level.lost"), 2);
  EXPECT_EQ(events.Named("level.lost")[1].data["level_num"], 2);
}

TEST_F(GameTest, FlyOutStartsTopFirstStaggeredOverHalfASecond) {
  LaunchPlaying();
  for (int i = 0; i < 3; ++i) PlacePerfect();
  PlaceAt(Top().centerOfMassX + 0.9f * Moving()->MovementDir.x, Top().centerOfMassZ + 0.9f * Moving()->MovementDir.z);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  const int n = static_cast<int>(game->ls->bricksData.size());
  ASSERT_EQ(n, 5);
  // Bricks 0..3 stand (kinematic); the top one fell. Watch the standing ones.
  std::vector<engine::Handle<Brick>> bricks;
  std::vector<Vec3> start;
  for (const BrickData& r : game->ls->bricksData) {
    bricks.push_back(r.brick);
    start.push_back(r.brick->transform().localPosition);
  }
  RunTo(game->nextAllowedInput + 0.05f);
  const float t0 = Now() + kFrame;
  TapAndStep();
  std::vector<float> moved(static_cast<std::size_t>(n), -1.0f);
  while (Now() < t0 + 0.48f) {
    Frames(1);
    for (int i = 0; i < n - 1; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (moved[k] < 0 && bricks[k] && bricks[k]->transform().localPosition != start[k]) moved[k] = Now() - t0;
    }
  }
  for (int fromTop = 1; fromTop < n; ++fromTop) {
    const auto k = static_cast<std::size_t>(n - 1 - fromTop);
    EXPECT_NEAR(moved[k], 0.5f * static_cast<float>(fromTop) / static_cast<float>(n), 2 * kTol) << "brick " << k;
  }
  // Each flies to a point 20 units from the origin along x or z, at height 0:
  // its target, recovered from where the default easing (out-quad) has
  // brought it so far.
  for (int fromTop = 1; fromTop < n; ++fromTop) {
    const auto k = static_cast<std::size_t>(n - 1 - fromTop);
    const float elapsed = Now() - t0 - 0.5f * static_cast<float>(fromTop) / static_cast<float>(n);
    const float eased = 1.0f - (1.0f - elapsed) * (1.0f - elapsed);
    const Vec3 p = bricks[k]->transform().localPosition;
    const Vec3 target = start[k] + (p - start[k]) / eased;
    const float along = std::max(std::fabs(target.x), std::fabs(target.z));
    const float across = std::min(std::fabs(target.x), std::fabs(target.z));
    EXPECT_NEAR(along, 20.0f, 1.0f) << "brick " << k;
    EXPECT_NEAR(across, 0.0f, 1.0f) << "brick " << k;
    EXPECT_NEAR(target.y, 0.0f, 1.0f) << "brick " << k;
  }
}

// The sky's mesh colours, lower edge first.
std::pair<engine::Color, engine::Color> SkyEdges(const StackGame& game) {
  const auto& colors = game.BackgroundQuad->GetComponent<engine::MeshRenderer>()->mesh->colors;
  return {colors.at(0), colors.at(3)};
}

void ExpectColor(const engine::Color& got, const engine::Color& expected, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], expected[i], 2e-3f) << what << " channel " << i;
}

// Each brick takes its level's colour; the sky cross-fades from black at the
// first intro and from the last round's colours at a restart.
TEST_F(GameTest, BrickTintsAndTheSkysCrossFades) {
  Launch({1.0, 1.0, 0.2f});
  const engine::Color black(0, 0, 0, 1);
  RunTo(1.5f);  // before the sky's fade: black on both edges
  ExpectColor(SkyEdges(*game).first, black, "intro bottom");
  ExpectColor(SkyEdges(*game).second, black, "intro top");
  RunTo(2.25f);
  ASSERT_TRUE(game->skyGradient->Transition.has_value());
  float t = *game->skyGradient->Transition;
  EXPECT_GT(t, 0.3f);
  EXPECT_LT(t, 0.7f);
  ExpectColor(SkyEdges(*game).second, engine::LerpColor(black, game->skyGradient->colorTop, t), "intro mid top");
  ExpectColor(SkyEdges(*game).first, engine::LerpColor(black, game->skyGradient->colorBottom, t), "intro mid bottom");

  ASSERT_TRUE(RunUntil([] { return zembra::GameCommon::Instance()->GameplayPending; }));
  TapAndStep();
  for (int i = 0; i < 3; ++i) PlacePerfect();
  for (std::size_t level = 0; level < game->ls->bricksData.size(); ++level) {
    const engine::Color expected =
        zembra::MiscExtensions::EvaluateCircular(game->gradient, static_cast<float>(level) / 16.0f);
    ExpectColor(game->ls->bricksData[level].brick->meshRenderer()->color, expected, "brick tint");
  }
  PlaceAt(Top().centerOfMassX + 1.0f, Top().centerOfMassZ + 1.0f);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);

  RunTo(game->nextAllowedInput + 0.05f);
  const engine::Color oldTop = game->skyGradient->colorTop, oldBottom = game->skyGradient->colorBottom;
  const float t0 = Now() + kFrame;
  TapAndStep();
  RunTo(t0 + 0.25f);  // the new round is not prepared yet: the old colours show
  ExpectColor(SkyEdges(*game).second, oldTop, "restart top");
  ExpectColor(SkyEdges(*game).first, oldBottom, "restart bottom");
  RunTo(t0 + 0.75f);
  ASSERT_TRUE(game->skyGradient->Transition.has_value());
  t = *game->skyGradient->Transition;
  EXPECT_GT(t, 0.3f);
  EXPECT_LT(t, 0.7f);
  // The new round's gradient at position 0, the lower colour at -0.1.
  const engine::Color newTop = zembra::MiscExtensions::EvaluateCircular(game->gradient, 0.0f);
  const engine::Color newBottom = zembra::MiscExtensions::EvaluateCircular(game->gradient, -0.1f);
  ExpectColor(SkyEdges(*game).second, engine::LerpColor(oldTop, newTop, t), "restart mid top");
  ExpectColor(SkyEdges(*game).first, engine::LerpColor(oldBottom, newBottom, t), "restart mid bottom");
  RunTo(t0 + 1.05f);
  EXPECT_FALSE(game->skyGradient->Transition.has_value());
  ExpectColor(SkyEdges(*game).second, newTop, "restart end top");
}

}  // namespace
}  // namespace gametest
