// The four screens, their fades, the labels' shadows and the lose screen's best score.
#include <gtest/gtest.h>

#include "zembralib/engine/storage/PreferenceStore.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "game/Effects.h"
#include "game/GameLookBuilders.h"
#include "game/DailyRounds.h"
#include "game/TextShadow.h"
#include "game/UIManager.h"
#include "tests/game_look/LookFixture.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// Builds the game's screens and checks what is visible after each fade and each step of a round. A
// fade changes two things, the CanvasGroup's alpha and the object's active flag, and the two small
// helpers read exactly these, so a canvas passed to Alpha must have a group. The tests drive
// either the fade function directly or the UIManager, then advance the virtual clock past the
// fade's length. Scores and round counts go through the preference store in the fixture's
// temporary folder, so every test starts with nothing stored.
float Alpha(engine::Canvas* canvas) { return canvas->gameObject().GetComponent<engine::CanvasGroup>()->alpha; }
bool Shown(engine::Canvas* canvas) { return canvas->gameObject().activeSelf(); }

class ScreensTest : public LookTest {
 protected:
  // The screens are built after the base class has started the engine and its scene; the extra
  // frame lets the new components start before a test touches them.
  ScreensTest() : s(GameLookBuilders::BuildScreens()) { engine.RunFrames(1); }
  GameLookBuilders::Screens s;
};

TEST_F(ScreensTest, BuildsTheLabelsAndStartsWithTheManagedScreensHidden) {
  EXPECT_EQ(s.titleText->text, "Brimple");
  EXPECT_EQ(s.tapToPlayText->text, "Tap to play");
  EXPECT_EQ(s.scoreText->text, "0");
  for (engine::Canvas* c : {s.alwaysCanvas, s.homeCanvas, s.gameCanvas, s.loseCanvas}) {
    EXPECT_FALSE(Shown(c)) << c->gameObject().name;
    // Without a group a canvas would switch at once instead of fading.
    EXPECT_NE(c->gameObject().GetComponent<engine::CanvasGroup>(), nullptr);
  }
  EXPECT_TRUE(Shown(s.titleCanvas));  // the controller fades the title itself
  EXPECT_EQ(s.uiManager->HomeCanvas.get(), s.homeCanvas);
  EXPECT_EQ(s.uiManager->TopScoreText.get(), s.topScoreText);
  EXPECT_TRUE(s.uiManager->BottomBannerAd);
}

TEST_F(ScreensTest, FadeInEndsOpaqueAndFadeOutEndsInactive) {
  Effects::SetActiveFade(s.homeCanvas, true, 0.5f);
  EXPECT_TRUE(Shown(s.homeCanvas));
  // No frame has run since the call: the object becomes active and transparent immediately, so it
  // cannot flash at full strength first.
  EXPECT_EQ(Alpha(s.homeCanvas), 0.0f);
  engine.RunSeconds(0.25);
  // Half of the duration gives 1 - (1 - 0.5)^2 = 0.75.
  EXPECT_GT(Alpha(s.homeCanvas), 0.5f);  // out-quad: well past half at half time
  EXPECT_LT(Alpha(s.homeCanvas), 1.0f);
  // The rest of the half second, plus two frames because the end falls on a frame boundary.
  engine.RunSeconds(0.25 + 2 * kFrame);
  EXPECT_TRUE(Shown(s.homeCanvas));
  EXPECT_EQ(Alpha(s.homeCanvas), 1.0f);

  Effects::SetActiveFade(s.homeCanvas, false, 0.25f);
  EXPECT_EQ(Alpha(s.homeCanvas), 1.0f);
  engine.RunSeconds(0.2);
  // At 0.2 of 0.25 s the canvas must still be active, or the rest of its fade could not be seen.
  EXPECT_TRUE(Shown(s.homeCanvas));
  engine.RunSeconds(0.05 + 2 * kFrame);
  EXPECT_FALSE(Shown(s.homeCanvas));
  EXPECT_EQ(Alpha(s.homeCanvas), 0.0f);
}

TEST_F(ScreensTest, FadesStartFromTheEndsAndOverlappingFadesLeaveTheLaterOne) {
  // A fade-in from a half-visible canvas still starts at 0.
  Effects::SetActiveFade(s.gameCanvas, true, 0.5f);
  engine.RunSeconds(0.1);
  Effects::SetActiveFade(s.gameCanvas, true, 0.5f);
  // The first fade had reached about 1 - 0.8^2 = 0.36 by now; the second call puts the alpha back
  // to 0 at once.
  EXPECT_EQ(Alpha(s.gameCanvas), 0.0f);
  engine.RunSeconds(0.6);
  EXPECT_EQ(Alpha(s.gameCanvas), 1.0f);

  // The first tap before the home screen has faded in: both fades run, the
  // fade-out finishes last, and the home screen ends hidden.
  Effects::SetActiveFade(s.homeCanvas, true, 0.5f);
  engine.RunSeconds(0.1);
  Effects::SetActiveFade(s.homeCanvas, false, 0.25f);
  // Past the fade-out's 0.25 s, but still before the 0.5 s at which the earlier fade-in would have
  // ended.
  engine.RunSeconds(0.3);
  EXPECT_FALSE(Shown(s.homeCanvas));
  // Now 0.7 s after the first call, beyond the end of both fades, so an old fade-in that showed
  // the screen again would be caught.
  engine.RunSeconds(0.3);
  EXPECT_FALSE(Shown(s.homeCanvas));
}

TEST_F(ScreensTest, ACanvasWithoutAGroupSwitchesAtOnce) {
  // Created before the calls, so that it records the warning they log.
  testsupport::LogCapture log;
  auto& bare = engine::GameObject::Create("Bare").AddComponent<engine::Canvas>();
  Effects::SetActiveFade(&bare, false, 0.25f);
  EXPECT_FALSE(bare.gameObject().activeSelf());
  Effects::SetActiveFade(&bare, true, 0.25f);
  EXPECT_TRUE(bare.gameObject().activeSelf());
  EXPECT_TRUE(log.Contains(engine::LogType::Warning, "has no CanvasGroup"));
  Effects::SetActiveFade(nullptr, true, 0.25f);  // ignored, no crash
}

TEST_F(LookTest, ALabelsShadowMirrorsItIntoWhicheverTextItsObjectHas) {
  auto& canvas = engine::GameObject::Create("Canvas").AddComponent<engine::Canvas>();
  auto& label = engine::GameObject::Create("Label", &canvas.transform()).AddComponent<engine::Text>();
  auto& shadowObject = engine::GameObject::Create("Shadow", &canvas.transform());
  shadowObject.AddComponent<engine::Text>();
  auto& shadow = shadowObject.AddComponent<TextShadow>();
  shadow.label = label.handle<engine::Text>();
  shadow.strength = 0.5f;
  label.text = "12";
  label.SetAlpha(0.8f);
  // The shadow copies during a frame, so changes to the label show up only after one has run.
  engine.RunFrames(1);
  EXPECT_EQ(shadowObject.GetComponent<engine::Text>()->text, "12");
  // The label's alpha times the shadow's strength: 0.8 * 0.5 = 0.4.
  EXPECT_FLOAT_EQ(shadowObject.GetComponent<engine::Text>()->GetAlpha(), 0.4f);
  label.SetEnabled(false);
  engine.RunFrames(1);
  EXPECT_FLOAT_EQ(shadowObject.GetComponent<engine::Text>()->GetAlpha(), 0.0f) << "a hidden label casts no shadow";

  // The shadow's Text replaced: the next frames write into the new one.
  engine::Destroy(*shadowObject.GetComponent<engine::Text>());
  // Gives the old Text a frame to go before the replacement is added.
  engine.RunFrames(1);
  auto& replacement = shadowObject.AddComponent<engine::Text>();
  // A disabled label gives the shadow an alpha of 0, so the label has to be on again for the 0.4
  // below.
  label.SetEnabled(true);
  label.text = "13";
  engine.RunFrames(1);
  // Neither label nor strength was set again, so the shadow must look up its object's Text afresh
  // instead of keeping the first one.
  EXPECT_EQ(replacement.text, "13");
  EXPECT_FLOAT_EQ(replacement.GetAlpha(), 0.4f);
}

// One continuous round: each step starts from the state the previous one left, so the order of the
// calls matters.
TEST_F(ScreensTest, ScreenChangesFollowTheRoundsFlow) {
  UIManager& ui = *s.uiManager;
  auto* banner = ui.BottomBannerAd.get();

  ui.GameStart(true);  // first intro: always-on and home screens, no banner
  EXPECT_TRUE(Shown(s.alwaysCanvas));
  EXPECT_TRUE(Shown(s.homeCanvas));
  EXPECT_FALSE(banner->enabled());
  EXPECT_FALSE(ui.BannerBestText->enabled());
  EXPECT_FALSE(ui.BannerRoundsText->enabled());
  // Longer than the half-second fade-in, so the next step starts from settled screens.
  engine.RunSeconds(0.6);

  ui.PlayStart();
  engine.RunSeconds(0.6);
  EXPECT_FALSE(Shown(s.homeCanvas));
  EXPECT_TRUE(Shown(s.gameCanvas));
  EXPECT_EQ(Alpha(s.gameCanvas), 1.0f);

  ui.GameLose();  // over the game screen
  engine.RunSeconds(0.6);
  EXPECT_TRUE(Shown(s.loseCanvas));
  EXPECT_TRUE(Shown(s.gameCanvas));

  ui.GameEnd();
  engine.RunSeconds(0.3 + 2 * kFrame);
  EXPECT_FALSE(Shown(s.gameCanvas));
  EXPECT_FALSE(Shown(s.loseCanvas));

  // Stored before GameStart, which fills the banner's text as it is called.
  engine::PlayerPrefs::SetInt(UIManager::kTopScoreKey, 42);
  ui.GameStart(false);  // restart: home with the banner; the always-on canvas stays as it was
  EXPECT_TRUE(Shown(s.homeCanvas));
  EXPECT_TRUE(banner->enabled());
  // The banner holds the best score and the round just lost, today's first.
  EXPECT_TRUE(ui.BannerBestText->enabled());
  EXPECT_EQ(ui.BannerBestText->text, "BEST 42");
  EXPECT_TRUE(ui.BannerRoundsText->enabled());
  // The single GameLose above makes the count 1, since the store began empty; the wording is
  // singular for it.
  EXPECT_EQ(ui.BannerRoundsText->text, "1 ROUND TODAY");
  engine.RunSeconds(0.6);
  EXPECT_EQ(Alpha(s.alwaysCanvas), 1.0f);

  // This overload takes no duration: the manager's own settings apply, a quarter second for hiding
  // and half a second for showing.
  ui.SetActive(s.homeCanvas, false);  // fadeOutDuration
  engine.RunSeconds(0.25 + 2 * kFrame);
  EXPECT_FALSE(Shown(s.homeCanvas));
  ui.SetActive(s.homeCanvas, true);  // fadeInDuration
  engine.RunSeconds(0.25);
  EXPECT_LT(Alpha(s.homeCanvas), 1.0f);
  engine.RunSeconds(0.25 + 2 * kFrame);
  EXPECT_EQ(Alpha(s.homeCanvas), 1.0f);
}

TEST_F(ScreensTest, LoseScreenShowsTheStoredTopScore) {
  s.uiManager->GameLose();
  EXPECT_EQ(s.topScoreText->text, "0");  // nothing stored
  // The key is spelled out here on purpose of the check: a changed key would orphan scores already
  // saved, and this test would fail.
  engine::PlayerPrefs::SetInt("game.top_score", 42);
  s.uiManager->GameLose();
  EXPECT_EQ(s.topScoreText->text, "42");
  engine::PlayerPrefs::SetInt("game.top_score", 1234567);
  s.uiManager->GameLose();
  // Large scores appear as plain digits, without separators or shortening.
  EXPECT_EQ(s.topScoreText->text, "1234567");
}

}  // namespace

TEST_F(ScreensTest, TodaysRoundsStartAgainOnANewDay) {
  // Days are plain integers made of year, month and day. Count reads a day's rounds, while Record
  // adds one and returns the new total.
  EXPECT_EQ(DailyRounds::Count(20261224), 0);
  EXPECT_EQ(DailyRounds::Record(20261224), 1);
  EXPECT_EQ(DailyRounds::Record(20261224), 2);
  EXPECT_EQ(DailyRounds::Count(20261224), 2);
  EXPECT_EQ(DailyRounds::Count(20261225), 0);  // the next day
  EXPECT_EQ(DailyRounds::Record(20261225), 1);
  engine::PlayerPrefs::SetInt(DailyRounds::kCountKey, -7);  // a damaged store
  EXPECT_EQ(DailyRounds::Count(20261225), 0);
  // The negative count is treated as 0 before adding, so the result is 1 and not -6.
  EXPECT_EQ(DailyRounds::Record(20261225), 1);
  // The real date varies, so this checks just that the number has the eight-digit form the other
  // calls use.
  EXPECT_GE(DailyRounds::Today(), 20000101);
}
