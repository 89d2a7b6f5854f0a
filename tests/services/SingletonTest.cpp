// The scene singletons: one registered instance per class, a second one
// removes itself, a destroyed one counts as absent, and the keep-alive kind
// survives a scene load.
#include <gtest/gtest.h>

#include <memory>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Scene.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "services/Singelton.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

class SceneService : public Singelton<SceneService> {};
class KeptService : public SingletonDontDestroy<KeptService> {};

class SingletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    engine_->scenes().AddToBuildList("first", [](engine::Scene&) {
      engine::GameObject::Create("Scene").AddComponent<SceneService>();
      engine::GameObject::Create("Kept").AddComponent<KeptService>();
    });
    engine_->scenes().AddToBuildList("second", [](engine::Scene&) { engine::GameObject::Create("Other"); });
    engine_->Start();
    engine_->scenes().LoadSceneNow(0, engine::LoadSceneMode::Single);
    engine_->Step();
  }
  void TearDown() override {
    engine_.reset();
    SceneService::instance = {};
    KeptService::instance = {};
  }
  std::unique_ptr<engine::Engine> engine_;
};

}  // namespace

TEST_F(SingletonTest, ASecondInstanceRemovesItsObjectAndADestroyedOneCountsAsAbsent) {
  SceneService* first = SceneService::instance.get();
  ASSERT_NE(first, nullptr);
  engine::GameObject::Create("Second").AddComponent<SceneService>();
  engine_->Step();
  EXPECT_EQ(engine::GameObject::Find("Second"), nullptr);
  EXPECT_EQ(SceneService::instance.get(), first);

  // Destroyed this frame: a new one made in the same frame takes its place.
  engine::Destroy(first->gameObject());
  auto& third = engine::GameObject::Create("Third").AddComponent<SceneService>();
  EXPECT_EQ(SceneService::instance.get(), &third);
  engine_->Step();
  EXPECT_NE(engine::GameObject::Find("Third"), nullptr);
  EXPECT_EQ(SceneService::instance.get(), &third);
}

TEST_F(SingletonTest, TheKeptKindOutlivesASceneLoadAndStaysTheOnlyOne) {
  KeptService* kept = KeptService::instance.get();
  ASSERT_NE(kept, nullptr);
  engine_->scenes().LoadScene(1, engine::LoadSceneMode::Single);
  engine_->Step();
  engine_->Step();
  EXPECT_EQ(SceneService::instance.get(), nullptr);  // went with its scene
  EXPECT_EQ(KeptService::instance.get(), kept);
  EXPECT_EQ(kept->gameObject().scene(), &engine_->scenes().dontDestroyOnLoadScene());

  // Back to the first scene, which makes another: it removes itself.
  engine_->scenes().LoadScene(0, engine::LoadSceneMode::Single);
  engine_->Step();
  engine_->Step();
  EXPECT_EQ(KeptService::instance.get(), kept);
  EXPECT_NE(SceneService::instance.get(), nullptr);
  int keptObjects = 0;
  for (const auto& root : engine_->scenes().dontDestroyOnLoadScene().rootObjects())
    keptObjects += root->GetComponent<KeptService>() != nullptr;
  EXPECT_EQ(keptObjects, 1);
}
