// Placing bricks: input pauses, the perfect series with its tones and its one
// effect, scores and the stored best, the camera's climb, haptics, and the
// release of the unstable part one brick per frame.
#include <cmath>

#include "game/LevelState.h"
#include "services/LeaderboardSystem.h"
#include "tests/game/GameFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {
namespace {

using engine::Vec3;

int Records(StackGame* game) { return static_cast<int>(game->ls->bricksData.size()); }

TEST_F(GameTest, TapsDuringAnInputPauseAreDropped) {
  LaunchPlaying({0.2, 0.2, 0.2f});
  PlaceOff(0.2f);
  ASSERT_EQ(Records(game), 2);
  const float placedAt = Now();
  EXPECT_NEAR(game->nextAllowedInput, placedAt + 0.2f, 1e-4f);
  platform_->ScheduleTap(placedAt + 0.1f);
  RunTo(placedAt + 0.15f);
  EXPECT_EQ(Records(game), 2);  // dropped, not queued
  RunTo(placedAt + 0.3f);
  EXPECT_EQ(Records(game), 2);
  SpaceAndStep();  // the space key taps too
  EXPECT_EQ(Records(game), 3);

  // After a fall the pause is half a second.
  if (zembra::GameCommon::Instance()->GameplayActive) PlaceAt(Top().centerOfMassX + 1.0f, Top().centerOfMassZ + 1.0f);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  const float fellAt = Now();
  platform_->ScheduleTap(fellAt + 0.4f);
  RunTo(fellAt + 0.45f);
  EXPECT_EQ(events.Count("level.restart"), 0);
  platform_->ScheduleTap(fellAt + 0.55f);
  RunTo(fellAt + 0.6f);
  EXPECT_EQ(events.Count("level.restart"), 1);
}

TEST_F(GameTest, PerfectSeriesClimbsTheScaleAndCompletesOnce) {
  LaunchPlaying({0.2, 0.2, 0.05f});
  AudioManager* player = AudioManager::instance.get();
  ASSERT_NE(player, nullptr);
  const float basePitch = Sound("perfect_place")->pitch;
  auto expectTone = [&](int step) {
    const float expected = basePitch * std::pow(player->semitone, static_cast<float>(player->fulltones[static_cast<std::size_t>(step)]));
    EXPECT_NEAR(Sound("perfect_place")->source->pitch, expected, 1e-4f) << "step " << step;
    EXPECT_TRUE(Playing("perfect_place"));
  };

  PlacePerfect();
  expectTone(0);
  EXPECT_FALSE(Playing("brick_drop"));  // a perfect placement does not drop
  // The square flash sits where the brick was spawned, over its centre.
  engine::GameObject* flash = engine::GameObject::Find("SquareEffect");
  ASSERT_NE(flash, nullptr);
  EXPECT_NEAR(flash->transform().position().y, values.BrickHeight, 1e-5f);
  EXPECT_NEAR(flash->transform().position().x, Top().centerOfMassX, 1e-5f);

  for (int step = 1; step < 8; ++step) {
    EXPECT_EQ(engine::GameObject::Find("PerfectSeriesEffect"), nullptr) << step;
    PlacePerfect();
    expectTone(step);
  }
  EXPECT_NE(engine::GameObject::Find("PerfectSeriesEffect"), nullptr);
  EXPECT_EQ(events.Count("special.perfect_series"), 1);
  EXPECT_EQ(game->ls->perfect_count, 0);

  PlacePerfect();  // the ninth starts the scale again
  expectTone(0);
  PlacePerfect();
  expectTone(1);
  PlaceOff(0.2f);  // a miss resets the series
  EXPECT_EQ(game->ls->perfect_count, 0);
  EXPECT_TRUE(Playing("brick_drop"));
  PlacePerfect();
  expectTone(0);
  EXPECT_EQ(events.Count("special.perfect_series"), 1);
  EXPECT_EQ(game->ls->perfect_total, 11);
  // Every perfect brick lies exactly on the one below.
  const auto& r = game->ls->bricksData;
  EXPECT_EQ(r[1].pos.x, r[0].pos.x);
  EXPECT_EQ(r[2].pos.z, r[1].pos.z);
}

TEST_F(GameTest, ScoreLabelTopScoreAndLeaderboard) {
  LaunchPlaying();
  engine::PlayerPrefs::SetInt(StackGame::kTopScoreKey, 2);
  EXPECT_FALSE(game->ScoreText->enabled());
  PlaceOff(0.2f);
  EXPECT_TRUE(game->ScoreText->enabled());
  EXPECT_EQ(game->ScoreText->text, "1");
  EXPECT_EQ(StoredTopScore(), 2);
  PlaceOff(0.2f);
  EXPECT_EQ(StoredTopScore(), 2);
  PlaceOff(-0.2f);
  // Stored as soon as it is beaten, before the round is over.
  EXPECT_EQ(game->ScoreText->text, "3");
  EXPECT_EQ(StoredTopScore(), 3);
  EXPECT_EQ(LeaderboardSystem::instance->lastReportedScore(), 3);
  EXPECT_EQ(game->GetScore(), 4);  // counts the moving brick

  PlaceAt(Top().centerOfMassX + Moving()->MovementDir.x, Top().centerOfMassZ + Moving()->MovementDir.z);
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  // level.lost counts the brick that fell; the label keeps the last score.
  EXPECT_EQ(events.Named("level.lost").at(0).data["score"], 4);
  EXPECT_EQ(game->ScoreText->text, "3");
  EXPECT_EQ(StoredTopScore(), 3);
  EXPECT_TRUE(Playing("play_fail"));
  EXPECT_EQ(ui->TopScoreText->text, "3");
  EXPECT_EQ(LeaderboardSystem::instance->reportCount(), 3);
  // One light haptic per placement, the failed one included.
  EXPECT_EQ(haptics_->Count(zembra::haptics::Impact::Light), 4u);
}

TEST_F(GameTest, CameraClimbsToItsTargetsAndSettles) {
  LaunchPlaying({0.2, 0.2, 0.05f});
  engine::Camera* camera = game->Camera.get();
  const float initY = game->initCameraPosition.y;
  const float initSize = game->initCameraSize;
  const float step = game->CameraStep;
  const int k = 6;
  for (int i = 0; i < k; ++i) PlaceOff(i % 4 < 2 ? 0.2f : -0.2f);
  Frames(240);
  const float h = values.BrickHeight;
  EXPECT_NEAR(game->ls->desiredCameraY, initY + static_cast<float>(k + 1) * h, 1e-4f);
  const float y = camera->transform().position().y;
  EXPECT_GE(y, game->ls->desiredCameraY);
  EXPECT_LT(y, game->ls->desiredCameraY + step);
  const float s = camera->orthographicSize;
  EXPECT_GE(s, game->ls->desiredCameraSize);
  EXPECT_LT(s, game->ls->desiredCameraSize + step * StackGame::kSizePerHeight);
  EXPECT_NEAR(game->ls->desiredCameraSize, initSize + static_cast<float>(k + 1) * h * StackGame::kSizePerHeight,
              1e-4f);
  // The sky covers the view, the dust's volume grows with it and new dust starts smaller.
  EXPECT_EQ(game->BackgroundQuad->transform().localScale, Vec3(4 * s, 2 * s, 1));
  EXPECT_NEAR(game->ParticlesDust->transform().localScale.x, s / initSize, 1e-5f);
  PlaceOff(0.1f);
  const float s2 = camera->orthographicSize;
  EXPECT_NEAR(game->ParticlesDust->startSize.constantMax, game->startSizeInit.constantMax * initSize / s2, 1e-5f);
  EXPECT_NEAR(game->ParticlesDust->startSize.constantMin, game->startSizeInit.constantMin * initSize / s2, 1e-5f);
}

TEST_F(GameTest, APerfectPlacementCanStillBringTheTowerDown) {
  LaunchPlaying({0.2, 0.2, 0.05f});
  // x bricks 0.3 further out each time, z bricks perfect: the tower leans.
  for (int i = 0; i < 6; ++i) {
    if (Moving()->MovementDir.x > 0) {
      PlaceAt(Top().centerOfMassX + 0.3f, Top().centerOfMassZ);
    } else {
      PlacePerfect();
    }
    if (i < 5) {
      ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayActive) << i;
    }
  }
  // The sixth, a perfect one, moves the centre of bricks 1-6 to 0.6: past the base.
  ASSERT_TRUE(zembra::GameCommon::Instance()->GameplayEnded);
  EXPECT_TRUE(Playing("perfect_place"));
  EXPECT_EQ(game->ls->perfect_total, 3);

  // Released from the top, one brick per frame; the base stays.
  auto simulated = [this] {
    int count = 0;
    for (const BrickData& r : game->ls->bricksData) count += r.brick->rb->isKinematic() ? 0 : 1;
    return count;
  };
  EXPECT_FALSE(game->ls->bricksData[6].brick->rb->isKinematic());
  EXPECT_EQ(simulated(), 1);
  for (int frame = 2; frame <= 6; ++frame) {
    Frames(1);
    EXPECT_EQ(simulated(), frame);
  }
  Frames(3);
  EXPECT_EQ(simulated(), 6);
  EXPECT_TRUE(game->ls->bricksData[0].brick->rb->isKinematic());
  EXPECT_EQ(game->runningUnfreezeSequences(), 0u);
  EXPECT_EQ(game->ls->bricksData[1].brick->rb->collisionDetectionMode(),
            engine::CollisionDetectionMode::ContinuousDynamic);
  // The released part topples off under physics.
  const float topY = game->ls->bricksData[6].brick->transform().position().y;
  Frames(240);
  EXPECT_LT(game->ls->bricksData[6].brick->transform().position().y, topY - 0.5f);
}

TEST_F(GameTest, TheUnfreezeSequenceStopsWhenItsRoundIsReplaced) {
  LaunchPlaying({0.2, 0.2, 0.05f});
  for (int i = 0; i < 8; ++i) PlacePerfect();
  std::shared_ptr<LevelState> round = game->ls;
  game->UnfreezeBlockAndAbove(1);
  Frames(2);
  auto released = [&] {
    int count = 0;
    for (const BrickData& r : round->bricksData) count += r.brick->rb->isKinematic() ? 0 : 1;
    return count;
  };
  EXPECT_EQ(released(), 3);
  game->ls = std::make_shared<LevelState>(game->Camera.get());  // the next round
  Frames(5);
  EXPECT_EQ(released(), 3);
  EXPECT_EQ(game->runningUnfreezeSequences(), 0u);
}

}  // namespace
}  // namespace gametest
