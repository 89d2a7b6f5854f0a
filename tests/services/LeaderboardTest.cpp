// Login events, score reports and the leaderboard screen; the desktop's
// leaderboard file.
#include "packages/mobile_services/LeaderboardScreen.h"
#include "packages/mobile_services/LocalLeaderboard.h"
#include "services/LeaderboardSystem.h"
#include "tests/services/ServicesFixture.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

using zembra::mobile_services::LeaderboardEntry;
using zembra::mobile_services::LeaderboardScreen;
using zembra::mobile_services::LocalLeaderboard;
using servicestest::ServicesTest;

TEST_F(ServicesTest, LoginFailureThenSuccessEmitsEachEventOnce) {
  auto& backend = UseRecordingBackend();
  LaunchReady();
  ASSERT_EQ(backend.pendingLogins.size(), 1u);  // the package logged in by itself
  ASSERT_TRUE(backend.CompleteLogin(false));
  // Logged out: a placement reports nothing, and the leaderboard stays shut.
  TapAndStep();
  PlaceOff();
  EXPECT_TRUE(backend.scores.empty());
  LeaderboardSystem::instance->OpenLeaderboard();
  EXPECT_TRUE(backend.leaderboardsShown.empty());
  EXPECT_EQ(events.Count("gameservices.leaderboard.not_logged_in"), 1);

  // A later attempt succeeds (a second failure and success go unreported).
  zembra::mobile_services::GameServices::NotifyLogin(true);
  zembra::mobile_services::GameServices::NotifyLogin(false);
  zembra::mobile_services::GameServices::NotifyLogin(true);
  EXPECT_EQ(events.Count("gameservices.login_fail"), 1);
  EXPECT_EQ(events.Count("gameservices.login_ok"), 1);
  std::vector<std::string> order;
  for (const auto& name : events.Names())
    if (name.rfind("gameservices.login", 0) == 0) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"gameservices.login_fail", "gameservices.login_ok"}));

  // The next placement reports the then current score to "main"'s platform board.
  PlaceOff();
  ASSERT_EQ(backend.scores.size(), 1u);
  EXPECT_EQ(backend.scores[0].score, 2);
  EXPECT_EQ(backend.scores[0].leaderboardId, zembra::mobile_services::MobileServices::settings().leaderboards.at("main"));
  LeaderboardSystem::instance->OpenLeaderboard();
  EXPECT_EQ(events.Count("gameservices.leaderboard.open"), 1);
  EXPECT_EQ(backend.leaderboardsShown.size(), 1u);
}

TEST_F(ServicesTest, DesktopLoginSucceedsByItselfOrFailsWithTheSetting) {
  LaunchReady();
  EXPECT_TRUE(zembra::mobile_services::GameServices::IsInitialized());
  EXPECT_EQ(events.Count("gameservices.login_ok"), 1);
  EXPECT_EQ(events.Count("gameservices.login_fail"), 0);

  engine_.reset();
  zembra::mobile_services::MobileServices::Reset();
  zembra::mobile_services::MobileServices::settings().loginFails = true;
  events.events.clear();
  LaunchReady();
  EXPECT_FALSE(zembra::mobile_services::GameServices::IsInitialized());
  EXPECT_EQ(events.Count("gameservices.login_fail"), 1);
  EXPECT_EQ(events.Count("gameservices.login_ok"), 0);
}

TEST_F(ServicesTest, LeaderboardScreenOpensOverTheGameAndClosesWithEscapeOrAClick) {
  LaunchPlaying();
  PlaceOff();
  PlaceOff();  // score 2 reported
  game->Restart();
  Frames(1);
  LeaderboardSystem::instance->OpenLeaderboard();
  Frames(1);
  LeaderboardScreen* screen = LeaderboardScreen::Current();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->rowTexts.size(), 1u);
  EXPECT_EQ(screen->rowTexts[0].substr(0, 4), "1  2");
  EXPECT_EQ(screen->highlightedRow, 0u);

  // Escape closes the screen and does not quit the game.
  platform_->KeyNextFrame(engine::Key::Escape);
  Frames(2);
  EXPECT_EQ(LeaderboardScreen::Current(), nullptr);
  EXPECT_FALSE(engine_->quitRequested());

  // A click anywhere closes it, and is no tap for the game below.
  LeaderboardSystem::instance->OpenLeaderboard();
  Frames(1);
  ASSERT_NE(LeaderboardScreen::Current(), nullptr);
  const bool pendingBefore = zembra::GameCommon::Instance()->GameplayPending;
  platform_->TapNextFrame({270.0f, 300.0f});
  Frames(2);
  EXPECT_EQ(LeaderboardScreen::Current(), nullptr);
  EXPECT_EQ(zembra::GameCommon::Instance()->GameplayPending, pendingBefore);
}

TEST(LocalLeaderboardTest, OneEntryPerRoundBestFirstKeptInTheFile) {
  testsupport::TempDir dir;
  const auto file = dir / LocalLeaderboard::FileNameFor("brimple.leaderboard.main");
  {
    LocalLeaderboard board(file, 3);
    // Round one reaches 3, round two 5, round three 1, round four 4.
    std::int64_t t = 1'000'000;
    for (int s : {1, 2, 3, 1, 2, 3, 4, 5, 1, 1, 2, 3, 4}) board.Submit(s, t += 1000);
    ASSERT_EQ(board.entries().size(), 3u);
    EXPECT_EQ(board.entries()[0].score, 5);
    EXPECT_EQ(board.entries()[1].score, 4);
    EXPECT_EQ(board.entries()[2].score, 3);
    EXPECT_EQ(board.ownRow(), 1u);  // the latest round
    EXPECT_EQ(board.entries()[1].dateMs, 1'000'000 + 13 * 1000);
  }
  LocalLeaderboard reread(file, 3);
  ASSERT_EQ(reread.entries().size(), 3u);
  EXPECT_EQ(reread.entries()[0].score, 5);
  // A new run of the program has made no score yet: nothing is its own.
  EXPECT_FALSE(reread.ownRow());
  reread.Submit(2, 2'000'000);
  EXPECT_FALSE(reread.ownRow());
  EXPECT_EQ(reread.own()->score, 2);
}

TEST(LocalLeaderboardTest, UnreadableFilesAreKeptAsideAndAnEmptyBoardStarts) {
  const std::string good = R"({"entries":[{"score":9,"date_ms":1,"run_ms":1}]})";
  const std::string cases[] = {
      "{not json",
      R"({"entries":[{"score":"x"}]})",
      good + std::string(1, '\0') + "garbage",  // bytes after the end, behind a NUL
      good + std::string(LocalLeaderboard::kMaxFileBytes, ' '),
  };
  for (const std::string& content : cases) {
    SCOPED_TRACE(content.substr(0, 40));
    testsupport::TempDir dir;
    dir.Write("board.json", content);
    testsupport::LogCapture log;
    LocalLeaderboard board(dir / "board.json", 10);
    EXPECT_TRUE(board.entries().empty());
    EXPECT_TRUE(log.Contains(engine::LogType::Warning, "unreadable"));
    EXPECT_TRUE(log.Contains(engine::LogType::Warning, "kept aside as board.json.corrupt"));
    EXPECT_EQ(dir.Read("board.json.corrupt"), content);
    board.Submit(7, 1000);
    board.Flush();
    EXPECT_EQ(LocalLeaderboard(dir / "board.json", 10).entries().at(0).score, 7);
    EXPECT_EQ(dir.Read("board.json.corrupt"), content);
  }
  testsupport::TempDir dir;
  dir.Write("board.json", good + " \n");
  EXPECT_EQ(LocalLeaderboard(dir / "board.json", 10).entries().at(0).score, 9);
  // Identifiers never leave the data folder.
  EXPECT_EQ(LocalLeaderboard::FileNameFor("../x/y"), "leaderboard_.._x_y.json");
  EXPECT_EQ(LocalLeaderboard::FileNameFor(".."), "leaderboard__...json");
}

// An equal score does not beat one already on the board: the earlier ranks
// first, the newer one is highlighted below it, and on a full board the
// newer one is what drops off.
TEST(LocalLeaderboardTest, OfEqualScoresTheEarlierRanksFirstAndTheNewerDropsOffAFullBoard) {
  testsupport::TempDir dir;
  const auto file = dir / "board.json";
  const auto scores = [](const LocalLeaderboard& board) {
    std::vector<std::int64_t> out;
    for (const LeaderboardEntry& e : board.entries()) out.push_back(e.score);
    return out;
  };
  LocalLeaderboard board(file, 3);
  std::int64_t t = 1'000'000;
  for (int s : {1, 2, 3, 4, 1, 2, 3}) board.Submit(s, t += 1000);  // rounds of 4 and 3 (made at 1004000)
  board.Submit(1, t += 1000);
  board.Submit(4, t += 1000);  // a round of 4 again: equal to the first
  EXPECT_EQ(scores(board), (std::vector<std::int64_t>{4, 4, 3}));
  EXPECT_EQ(board.entries()[0].dateMs, 1'004'000);  // the earlier 4 first
  EXPECT_EQ(board.ownRow(), 1u);                    // the newer one is this run's own
  // On the full board a round that ties the last score drops off; going on
  // to 4, it beats the 3 and ranks below the two earlier 4s.
  board.Submit(1, t += 1000);
  board.Submit(3, t += 1000);
  EXPECT_EQ(scores(board), (std::vector<std::int64_t>{4, 4, 3}));
  EXPECT_EQ(board.entries()[2].dateMs, 1'007'000);
  EXPECT_FALSE(board.ownRow());
  board.Submit(4, t += 1000);
  EXPECT_EQ(scores(board), (std::vector<std::int64_t>{4, 4, 4}));
  EXPECT_EQ(board.ownRow(), 2u);
  board.Submit(1, t += 1000);
  board.Submit(4, t += 1000);  // a fourth 4: the board keeps the three made first
  EXPECT_FALSE(board.ownRow());
  const std::vector<std::int64_t> firstThree = {1'004'000, 1'009'000, 1'012'000};
  std::vector<std::int64_t> dates;
  for (const LeaderboardEntry& e : board.entries()) dates.push_back(e.dateMs);
  EXPECT_EQ(dates, firstThree);
  board.Flush();
  // The file reads back in the same order, however its entries are listed.
  dir.Write("shuffled.json", R"({"entries":[{"score":4,"date_ms":7,"run_ms":3},{"score":4,"date_ms":5,"run_ms":2},)"
                             R"({"score":4,"date_ms":5,"run_ms":1}]})");
  LocalLeaderboard shuffled(dir / "shuffled.json", 2);
  ASSERT_EQ(shuffled.entries().size(), 2u);
  EXPECT_EQ(shuffled.entries()[0].runMs, 1);
  EXPECT_EQ(shuffled.entries()[1].runMs, 2);
}
