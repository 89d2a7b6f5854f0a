// Unattended runs: the auto-player places, the director taps to start and to
// restart, every lost round is reported, and a seed replays the same run.
#include <vector>

#include "game/DesktopControls.h"
#include "game/GameRunner.h"
#include "game/RunDirector.h"
#include "tests/game/GameFixture.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {
namespace {

// What the player sees when a round is lost, read from the scene rather than
// from the round's records: the score label and the bricks standing in it.
struct SeenAtLoss {
  std::string label;
  int bricks = 0;  // Brick objects in the scene, the base included
};

int BricksInScene() {
  int count = 0;
  auto& scenes = engine::Engine::Current().scenes();
  for (int i = 0; i < scenes.sceneCount(); ++i) {
    for (const auto& root : scenes.GetSceneAt(i)->rootObjects()) {
      count += static_cast<int>(root->GetComponentsInChildren<Brick>(true).size());
    }
  }
  return count;
}

class RunDirectorTest : public GameTest {
 protected:
  std::vector<SeenAtLoss> seen;
  float spread = GameRunOptions::kDefaultAutoplaySpread;
  int placementLimit = 0;
  RunDirector* director = nullptr;

  std::vector<StackGame::RoundSummary> Play(std::uint64_t runSeed, int rounds) {
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    values.Debug_AutoPlace = true;
    values.Debug_AutoPlace_Thresh = spread;
    seed = runSeed;
    std::vector<StackGame::RoundSummary> lost;
    Launch({0.5, 1.0, 0.2f});
    director = &engine::GameObject::Create("RunDirector").AddComponent<RunDirector>();
    director->tapForPlayer = true;
    director->roundsToPlay = rounds;
    director->placementLimit = placementLimit;
    director->onRoundLost = [&](const StackGame::RoundSummary& s) {
      lost.push_back(s);
      seen.push_back({game->ScoreText ? game->ScoreText->text : "", BricksInScene()});
    };
    engine::Engine* running = engine_.get();
    director->quit = [running] { running->RequestQuit(); };
    EXPECT_TRUE(RunUntil([&] { return engine_->hasQuit(); }, 60 * 60 * 10));
    engine_.reset();
    return lost;
  }
};

TEST_F(RunDirectorTest, PlaysRoundsAndReportsEveryLoss) {
  const auto lost = Play(1, 3);
  ASSERT_EQ(lost.size(), 3u);
  for (std::size_t i = 0; i < lost.size(); ++i) {
    EXPECT_EQ(lost[i].round, static_cast<int>(i) + 1);
    EXPECT_GE(lost[i].score, 0);
    // The report says what the player saw: the label, and every brick placed
    // in the round (the base is none; the one that toppled the tower is one).
    EXPECT_EQ(std::to_string(lost[i].score), seen[i].label);
    EXPECT_EQ(lost[i].bricks, seen[i].bricks - 1);
    EXPECT_LE(lost[i].perfects, lost[i].bricks);
  }
  EXPECT_EQ(RoundSummaryJson(lost[0]), "{\"round\":1,\"score\":" + std::to_string(lost[0].score) +
                                          ",\"bricks\":" + std::to_string(lost[0].bricks) +
                                          ",\"perfects\":" + std::to_string(lost[0].perfects) + "}");
}

TEST_F(RunDirectorTest, TheSameSeedPlaysTheSameRun) {
  const auto first = Play(42, 2);
  const auto second = Play(42, 2);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(RoundSummaryJson(first[i]), RoundSummaryJson(second[i]));
  }
}

// At a small spread the auto-player hardly ever misses: a round limit alone
// would never end the run, so a round past the placement limit ends it.
TEST_F(RunDirectorTest, ARoundPastThePlacementLimitEndsTheRun) {
  spread = 0.05f;
  placementLimit = 40;
  testsupport::LogCapture log;
  const auto lost = Play(5, 1);
  EXPECT_TRUE(lost.empty());
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "passed 40 placements without being lost"));
}

// However wide the spread, the auto-player aims where the brick comes, so
// bricks are placed and the rounds are lost: the command line's widest
// spread, and one far beyond any brick's slide.
TEST_F(RunDirectorTest, AWideSpreadStillPlacesBricksAndEndsItsRounds) {
  for (const float wide : {2.0f, 100.0f}) {
    SCOPED_TRACE(wide);
    spread = wide;
    const auto lost = Play(3, 3);
    ASSERT_EQ(lost.size(), 3u);
    for (const auto& round : lost) EXPECT_GE(round.bricks, 1);
  }
}

TEST(DesktopControlsTest, EscapeQuits) {
  auto platform = std::make_unique<engine::HeadlessPlatform>();
  engine::HeadlessPlatform* keys = platform.get();
  engine::Engine engine(std::move(platform));
  engine.Start();
  engine::GameObject::Create("DesktopControls").AddComponent<DesktopControls>();
  engine.RunFrames(3);
  EXPECT_FALSE(engine.hasQuit());
  keys->KeyNextFrame(engine::Key::Space);
  engine.RunFrames(2);
  EXPECT_FALSE(engine.hasQuit());
  keys->KeyNextFrame(engine::Key::Escape);
  engine.RunFrames(2);
  EXPECT_TRUE(engine.hasQuit());
}

}  // namespace
}  // namespace gametest
