// Every button of the game scene carries the click analytics, started on its
// button ("ui.button_click" with the object's name; the click itself is the
// analytics tests' business: clicking here would run the buttons' actions).
#include "zembralib/engine/ui/Button.h"
#include "tests/game/GameFixture.h"
#include "zembralib/telemetry/ButtonAnalytics.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {
namespace {

TEST_F(GameTest, EveryButtonOfTheSceneCarriesClickAnalytics) {
  LaunchReady();
  Frames(1);  // the home screen has just come in: its components start now
  std::vector<engine::Button*> buttons;
  auto& scenes = engine::Engine::Current().scenes();
  for (int i = 0; i < scenes.sceneCount(); ++i) {
    for (const auto& root : scenes.GetSceneAt(i)->rootObjects()) {
      for (engine::Button* b : root->GetComponentsInChildren<engine::Button>(true)) buttons.push_back(b);
    }
  }
  if (buttons.empty()) GTEST_SKIP() << "the game scene has no buttons";
  for (engine::Button* button : buttons) {
    SCOPED_TRACE(button->gameObject().name);
    const auto* analytics = button->gameObject().GetComponent<zembra::ButtonAnalytics>();
    ASSERT_NE(analytics, nullptr);
    EXPECT_EQ(analytics->btn.get(), button);
  }
}

}  // namespace
}  // namespace gametest
