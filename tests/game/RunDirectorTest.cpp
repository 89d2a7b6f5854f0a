// Unattended runs: the auto-player places, the director taps to start and to
// restart, every lost round is reported, and a seed replays the same run.
#include <vector>

#include "game/DesktopControls.h"
#include "game/GameRunner.h"
#include "game/RunDirector.h"
#include "tests/game/GameFixture.h"

namespace gametest {
namespace {

class RunDirectorTest : public GameTest {
 protected:
  std::vector<StackGame::RoundSummary> Play(std::uint64_t runSeed, int rounds) {
    *zembra::GameCommon::Instance() = zembra::GameCommon{};
    values.Debug_AutoPlace = true;
    values.Debug_AutoPlace_Thresh = GameRunOptions::kDefaultAutoplaySpread;
    seed = runSeed;
    std::vector<StackGame::RoundSummary> lost;
    Launch({0.5, 1.0, 0.2f});
    auto& director = engine::GameObject::Create("RunDirector").AddComponent<RunDirector>();
    director.tapForPlayer = true;
    director.roundsToPlay = rounds;
    director.onRoundLost = [&](const StackGame::RoundSummary& s) { lost.push_back(s); };
    engine::Engine* running = engine_.get();
    director.quit = [running] { running->RequestQuit(); };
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
    EXPECT_EQ(lost[i].bricks, lost[i].score + 1);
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
