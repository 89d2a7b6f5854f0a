// The level-scene helper, the cursor lock and Clamp0360.
#include <gtest/gtest.h>

#include <memory>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Scene.h"
#include "zembralib/engine/input/Cursor.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "services/MathUtils.h"
#include "services/MouseLock.h"
#include "services/SceneHelper.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// A build of main, L_1, L_2, Menu (and L_3 where asked); the main scene carries the helper.
class SceneHelperTest : public ::testing::Test {
 protected:
  // Only registers the scenes; each test starts the engine itself. The order of registration gives
  // the build indexes the tests use: main 0, L_1 1, L_2 2, Menu 3 and, where asked for, L_3 4.
  void Build(bool withThirdLevel = false, bool autoLoadFirst = false) {
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    auto& scenes = engine_->scenes();
    // The builder runs when the scene is loaded, after Build has returned, so the flag is captured
    // by value. Each load of main makes a new helper and points the fixture's pointer at it.
    scenes.AddToBuildList("main", [this, autoLoadFirst](engine::Scene&) {
      helper = &engine::GameObject::Create("SceneHelper").AddComponent<SceneHelper>();
      helper->AutoLoadFirst = autoLoadFirst;
    });
    for (const char* name : {"L_1", "L_2", "Menu"})
      scenes.AddToBuildList(name, [](engine::Scene&) { engine::GameObject::Create("LevelContent"); });
    // Added last so the other indexes stay as they are; the third level therefore has index 4, not
    // 3.
    if (withThirdLevel)
      scenes.AddToBuildList("L_3", [](engine::Scene&) { engine::GameObject::Create("LevelContent"); });
  }
  // Counts the open scenes with this build index, so a level loaded twice shows up as 2 and an
  // unloaded one as 0.
  int Copies(int buildIndex) const {
    int n = 0;
    for (int i = 0; i < engine_->scenes().sceneCount(); ++i)
      n += engine_->scenes().GetSceneAt(i)->buildIndex() == buildIndex;
    return n;
  }

  std::unique_ptr<engine::Engine> engine_;
  // Null until the main scene is first loaded. It belongs to that scene, so a copy of the pointer
  // must not be kept across a reload.
  SceneHelper* helper = nullptr;
};

}  // namespace

TEST_F(SceneHelperTest, ListsTheLevelScenesByPrefixInBuildOrder) {
  Build();
  engine_->Start();
  engine_->Step();
  // Menu is in the build too, but lacks the prefix and is left out.
  EXPECT_EQ(helper->allScenes, (std::vector<std::string>{"L_1", "L_2"}));
  EXPECT_EQ(helper->NumLevels, 2);
  EXPECT_FALSE(helper->currAdditive);  // AutoLoadFirst is off: nothing loaded
  EXPECT_EQ(engine_->scenes().sceneCount(), 1);
}

TEST_F(SceneHelperTest, AnOpenLevelIsTakenAsTheCurrentOneAndNothingIsLoaded) {
  Build(false, true);
  engine_->Start();
  // Opened before the first Step, so the level is already there when the helper first looks for
  // one.
  engine_->scenes().LoadSceneNow(2, engine::LoadSceneMode::Additive);
  engine_->Step();
  engine_->Step();
  EXPECT_EQ(helper->Level, 2);
  EXPECT_TRUE(helper->LevelPreLoaded);
  EXPECT_EQ(helper->currAdditive, 2);
  // AutoLoadFirst is on, yet L_1 stays out because L_2 was found open.
  EXPECT_EQ(Copies(1), 0);
  EXPECT_EQ(engine_->scenes().sceneCount(), 2);
}

TEST_F(SceneHelperTest, AutoLoadFirstLoadsBuildIndexOneOnTopOfTheMainScene) {
  Build(false, true);
  engine_->Start();
  engine_->Step();
  EXPECT_EQ(helper->currAdditive, 1);
  EXPECT_FALSE(helper->LevelPreLoaded);
  EXPECT_EQ(Copies(0), 1);
  EXPECT_EQ(Copies(1), 1);
}

TEST_F(SceneHelperTest, LoadingTheSameLevelTwiceLeavesOneCopy) {
  // The third level is needed here: without it there is no build index 4 to load.
  Build(true);
  engine_->Start();
  engine_->Step();
  // Two requests in one frame, then one more in a later frame.
  helper->LoadAdditive(4);
  helper->LoadAdditive(4);
  // Loading and unloading take effect over later frames, so a few are run before the copies are
  // counted.
  for (int i = 0; i < 3; ++i) engine_->Step();
  EXPECT_EQ(Copies(4), 1);
  // The level is already open now, unlike in the double request above, and must still end up as a
  // single copy.
  helper->LoadAdditive(4);
  for (int i = 0; i < 3; ++i) engine_->Step();
  EXPECT_EQ(Copies(4), 1);
  EXPECT_EQ(helper->Level, 4);
  EXPECT_EQ(helper->currAdditive, 4);

  // By name: the level is swapped and Level stays.
  helper->LoadAdditive("L_2");
  for (int i = 0; i < 3; ++i) engine_->Step();
  EXPECT_EQ(Copies(4), 0);
  EXPECT_EQ(Copies(2), 1);
  EXPECT_EQ(helper->currAdditive, 2);
  // Level keeps the number from the last load by index, while currAdditive follows the scene that
  // is really open: 4 against 2 here.
  EXPECT_EQ(helper->Level, 4);

  helper->UnloadLevel();
  for (int i = 0; i < 2; ++i) engine_->Step();
  EXPECT_EQ(Copies(2), 0);
  EXPECT_FALSE(helper->currAdditive);
}

TEST_F(SceneHelperTest, RestartGameReloadsTheMainSceneAlone) {
  Build(false, true);
  engine_->Start();
  engine_->Step();
  ASSERT_EQ(engine_->scenes().sceneCount(), 2);
  // This replaces the main scene and the helper with it; after the next Step the fixture's pointer
  // refers to the new one.
  helper->RestartGame();
  engine_->Step();
  EXPECT_EQ(Copies(0), 1);
  // The fresh main scene's helper loads the first level again.
  engine_->Step();
  EXPECT_EQ(Copies(1), 1);
  EXPECT_EQ(engine_->scenes().sceneCount(), 2);
}

TEST(MouseLockTest, GainingFocusLocksAndHidesTheCursorLosingItChangesNothing) {
  engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
  engine.Start();
  engine::GameObject::Create("MouseLock").AddComponent<MouseLock>();
  // The cursor's state is static and may be left from elsewhere, so the test sets a known start:
  // free and visible.
  engine::Cursor::SetLockState(engine::CursorLockMode::None);
  engine::Cursor::SetVisible(true);
  engine.NotifyFocus(false);
  EXPECT_EQ(engine::Cursor::lockState(), engine::CursorLockMode::None);
  EXPECT_TRUE(engine::Cursor::visible());
  engine.NotifyFocus(true);
  EXPECT_EQ(engine::Cursor::lockState(), engine::CursorLockMode::Locked);
  EXPECT_FALSE(engine::Cursor::visible());
  // Losing focus once the cursor is locked must not free it either.
  engine.NotifyFocus(false);
  EXPECT_EQ(engine::Cursor::lockState(), engine::CursorLockMode::Locked);
  // Puts the static state back so that a locked cursor does not carry over into later tests.
  engine::Cursor::SetLockState(engine::CursorLockMode::None);
  engine::Cursor::SetVisible(true);
}

// The function wraps the angle instead of cutting it off at the ends: 725 - 2 * 360 = 5, and
// -720.5 + 3 * 360 = 359.5. The range includes 0 but not 360, which becomes 0.
TEST(MathUtilsTest, Clamp0360) {
  const struct {
    float in, out;
  } cases[] = {{370.0f, 10.0f}, {-10.0f, 350.0f}, {360.0f, 0.0f}, {-360.0f, 0.0f}, {725.0f, 5.0f},
               {0.0f, 0.0f},    {359.5f, 359.5f}, {-720.5f, 359.5f}, {90.0f, 90.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(MathUtils::Clamp0360(c.in), c.out) << c.in;
}
