// Sharing and the menu actions.
#include "zembralib/engine/ui/Button.h"
#include "packages/mobile_services/AlertDialog.h"
#include "packages/mobile_services/OverlayWidgets.h"
#include "services/GameInfo.h"
#include "services/GameSystems.h"
#include "services/SharingSystem.h"
#include "tests/services/ServicesFixture.h"
#include "tests/support/LogCapture.h"
#include "zembralib/engine/EngineAlias.h"

using servicestest::ServicesTest;

// The score passed in is one higher than the points shown: 12 gives "11 points". A line break
// separates the game's name from the link.
TEST(ShareTextTest, ScoreTwelveSharesElevenPointsWithNameAndLink) {
  EXPECT_EQ(GameSystems::ShareMessage(12, "G", "L"), "I Scored 11 points in G\nL");
  // Off Android and iOS the link is empty: the text ends with the line break.
  EXPECT_EQ(GameSystems::ShareMessage(12, "Brimple", ""), "I Scored 11 points in Brimple\n");
}

TEST_F(ServicesTest, ShareOnTheDesktopOnlySaysItIsNotSupported) {
  // The recording backend has to be installed before the launch, or the scene runs on the desktop
  // backend. Its empty share list below then shows that no share got as far as the backend.
  auto& backend = UseRecordingBackend();
  LaunchReady();
  testsupport::LogCapture log;
  ClickControl(HomeScreenControls::kShareButton);
  EXPECT_TRUE(log.Contains(engine::LogType::Log, SharingSystem::kNotSupportedMessage));
  EXPECT_EQ(events.Count("sharing.text"), 0);
  EXPECT_TRUE(backend.shares.empty());
  EXPECT_EQ(engine::GameObject::Find("GameSystems")->GetComponent<GameInfo>()->GetStoreLink(), "");
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);  // no tap for the game
}

// Calls the package directly, past the button and SharingSystem, so the message checked here comes
// from the desktop backend itself.
TEST_F(ServicesTest, TheDesktopLayerSharesNothingEitherAndSaysTheSame) {
  LaunchReady();  // the desktop backend
  testsupport::LogCapture log;
  zembra::mobile_services::Sharing::ShareText("I Scored 3 points in Brimple\n", "score");
  // The beacon sender writes the beacons of earlier frames when their post
  // goes out, from its own thread, at any moment: those lines are not the share's.
  std::vector<std::string> said;
  // A line is dropped only if it starts with "[" (rfind from position 0 matches just the start)
  // and also contains " beacon] ".
  for (const std::string& line : log.Of(engine::LogType::Log))
    if (!(line.rfind("[", 0) == 0 && line.find(" beacon] ") != std::string::npos)) said.push_back(line);
  // Comparing the whole list also fails on a second message or an unexpected line, which a search
  // for the text would miss.
  EXPECT_EQ(said, (std::vector<std::string>{SharingSystem::kNotSupportedMessage}));
  EXPECT_EQ(events.Count("sharing.text"), 0);
}

TEST_F(ServicesTest, MenuActionsSayTheyAreNotImplemented) {
  auto& backend = UseRecordingBackend();
  LaunchReady();
  ClickControl(HomeScreenControls::kNoAdsButton);
  ClickControl(HomeScreenControls::kMissionsButton);
  ClickControl(HomeScreenControls::kHelpButton);
  using Alert = std::pair<std::string, std::string>;
  // The lists must match in full and in click order, so a missing, doubled or swapped alert fails.
  EXPECT_EQ(backend.alerts, (std::vector<Alert>{{"Not Implemented", "No-Ads IAP is not yet implemented"},
                                                {"Not Implemented", "Missions window is not yet implemented"},
                                                {"Not Implemented", "Help window is not yet implemented"}}));
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);
}

TEST_F(ServicesTest, HeadlessAlertIsALogLine) {
  // No recording backend is installed, so the alert takes the desktop path, where title and text
  // end up in one line joined by ": ".
  LaunchReady();
  testsupport::LogCapture log;
  engine::GameObject::Find("GameSystems")->GetComponent<GameSystems>()->Help();
  EXPECT_TRUE(log.Contains(engine::LogType::Log, "Alert: Not Implemented: Help window is not yet implemented"));
}

// Where a window can show no message box, the alert is drawn in the game.
TEST_F(ServicesTest, InGameAlertClosesWithItsButtonOrAKeyAndIsNoTapForTheGame) {
  using zembra::mobile_services::AlertDialog;
  LaunchReady();
  AlertDialog::Open("Not Implemented", "Missions window is not yet implemented");
  Frames(1);
  ASSERT_NE(AlertDialog::Current(), nullptr);
  // ClickControl finds its target by object name, so the dialog's button is passed by name and
  // clicked at its real place on the screen.
  ClickControl(AlertDialog::Current()->dismissButton()->gameObject().name);
  EXPECT_EQ(AlertDialog::Current(), nullptr);
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);

  // Space comes last because it leaves the dialog open: no later round opens another on top of it.
  for (engine::Key key : {engine::Key::Escape, engine::Key::Return, engine::Key::Space}) {
    AlertDialog::Open("Not Implemented", "Help window is not yet implemented");
    Frames(1);
    platform_->KeyNextFrame(key);
    Frames(2);
    // The expected result depends on the key: closed after Escape and Return, still open after
    // Space.
    EXPECT_EQ(AlertDialog::Current() == nullptr, key != engine::Key::Space) << static_cast<int>(key);
    // Escape must be used up by the dialog and not end the game as well.
    EXPECT_FALSE(engine_->quitRequested());
    EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);
  }
}

TEST(WrapTextTest, BreaksAtTheLastSpaceBeforeTheWidth) {
  using zembra::mobile_services::widgets::WrapText;
  // "Help window is not yet" takes 22 characters; with the next word the line would have 34, over
  // the 30 allowed, so the break replaces the space before "implemented".
  EXPECT_EQ(WrapText("Help window is not yet implemented", 30), "Help window is not yet\nimplemented");
  EXPECT_EQ(WrapText("short", 30), "short");
  // A word longer than the width is not cut: it gets a line of its own, here 26 characters at a
  // width of 10.
  EXPECT_EQ(WrapText("a verylongwordthatdoesnotfit b", 10), "a\nverylongwordthatdoesnotfit\nb");
  EXPECT_EQ(WrapText("", 30), "");
}
