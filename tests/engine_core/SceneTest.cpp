/*
 * Checks loading, replacing and unloading scenes, and what happens to the objects in them. The
 * fixture registers three scenes whose builders each create one object with a recorder, so the
 * journal shows when a scene's objects wake and go, while loads_ notes each finished load and its
 * mode. Single loads replace what is there, additive ones join it, and an unload started during a
 * frame completes at that frame's end.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/SceneManager.h"
#include "tests/engine_core/CoreFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::GameObject;
using engine::LoadSceneMode;
using engine::Scene;

namespace {

class SceneTest : public CoreFixture {
 protected:
  SceneTest() {
    auto& scenes = engine_.scenes();
    for (const char* name : {"Main", "Shop", "Overlay"}) {
      // The builder runs when the scene is loaded, after this loop has ended. Capturing name by
      // value is enough, as it points to a string literal.
      scenes.AddToBuildList(name, [this, name](Scene&) {
        auto& object = GameObject::Create(std::string(name) + " object");
        object.AddComponent<Recorder>(&journal_, name).recordFrames = false;
      });
    }
    scenes.AddSceneLoadedListener([this](Scene& scene, LoadSceneMode mode) {
      loads_.push_back(scene.name() + (mode == LoadSceneMode::Single ? " single" : " additive"));
    });
    engine_.RunFrames(1);  // loads build index 0
    // Clears the hooks of Main's object from the journal. loads_ is left alone, so it begins with
    // "Main single" in each test.
    Take();
  }
  engine::SceneManager& Scenes() { return engine_.scenes(); }

  Journal loads_;
};

}  // namespace

TEST_F(SceneTest, BuildListByNameAndIndex) {
  EXPECT_EQ(Scenes().sceneCountInBuildSettings(), 3);
  EXPECT_EQ(Scenes().BuildIndexOf("Shop"), 1);
  EXPECT_EQ(Scenes().BuildIndexOf("Nowhere"), -1);
  EXPECT_EQ(Scenes().GetActiveScene()->name(), "Main");
  EXPECT_EQ(Scenes().GetActiveScene()->buildIndex(), 0);
  EXPECT_EQ(Scenes().sceneCount(), 1);
  EXPECT_EQ(loads_, (Journal{"Main single"}));

  int errors = 0;
  auto id = engine::Log::Subscribe([&](const std::string&, const std::string&, engine::LogType type) {
    if (type == engine::LogType::Error) ++errors;
  });
  Scenes().LoadScene("Nowhere");
  // Valid indices are 0 to 2. An unknown name and an index out of range each log one error and
  // leave the active scene as it was.
  Scenes().LoadScene(7);
  engine::Log::Unsubscribe(id);
  EXPECT_EQ(errors, 2);
  EXPECT_EQ(Scenes().GetActiveScene()->name(), "Main");
}

TEST_F(SceneTest, SingleLoadReplacesEverythingButKeptObjects) {
  auto& kept = GameObject::Create("kept");
  Add(kept, "kept").recordFrames = false;
  auto& keptChild = GameObject::Create("kept child", &kept.transform());
  engine::DontDestroyOnLoad(keptChild);  // keeps its whole root
  auto keptHandle = kept.handle();
  auto mainObject = GameObject::Find("Main object")->handle();
  engine_.RunFrames(1);
  Take();

  struct Loader : engine::Component {
    // The load is requested in the middle of a frame, while components are being updated, and has
    // taken effect when that frame is over.
    void Update() override {
      engine::Engine::Current().scenes().LoadScene("Shop");
      Destroy(*this);
    }
  };
  GameObject::Create().AddComponent<Loader>();
  engine_.RunFrames(1);
  // The old scene is torn down before the new one wakes. The kept object adds no entry, so it was
  // neither disabled nor destroyed.
  EXPECT_EQ(Take(), (Journal{"Main.OnDisable", "Main.OnDestroy", "Shop.Awake", "Shop.OnEnable"}));
  EXPECT_FALSE(mainObject);
  EXPECT_TRUE(keptHandle);
  EXPECT_EQ(kept.scene(), &Scenes().dontDestroyOnLoadScene());
  EXPECT_EQ(keptChild.scene(), &Scenes().dontDestroyOnLoadScene());
  EXPECT_EQ(Scenes().sceneCount(), 1);
  EXPECT_EQ(Scenes().GetActiveScene()->name(), "Shop");
  EXPECT_EQ(loads_, (Journal{"Main single", "Shop single"}));
  EXPECT_NE(GameObject::Find("kept child"), nullptr);
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"Shop.Start"}));
}

TEST_F(SceneTest, AdditiveLoadKeepsAndUnloadCompletesAtFrameEnd) {
  Scenes().LoadScene(2, LoadSceneMode::Additive);
  // No frame has run since the call: outside a frame the load is done when LoadScene returns.
  EXPECT_EQ(Scenes().sceneCount(), 2);
  EXPECT_EQ(Scenes().GetActiveScene()->name(), "Main") << "an additive load leaves the active scene";
  EXPECT_NE(GameObject::Find("Main object"), nullptr);
  EXPECT_NE(GameObject::Find("Overlay object"), nullptr);
  EXPECT_EQ(loads_.back(), "Overlay additive");
  engine_.RunFrames(1);
  Take();

  std::shared_ptr<engine::AsyncOperation> op;
  bool completedInFrame = false;
  struct Unloader : engine::Component {
    // Points to the test's own variable, so the Unloader, the Watcher and the test all look at the
    // same operation.
    std::shared_ptr<engine::AsyncOperation>* op;
    bool* done;
    void Update() override {
      if (*op) return;
      *op = engine::Engine::Current().scenes().UnloadSceneAsync("Overlay");
      (*op)->OnCompleted([this] { *done = engine::Engine::Current().inFrame(); });
    }
  };
  auto& unloader = GameObject::Create().AddComponent<Unloader>();
  unloader.op = &op;
  unloader.done = &completedInFrame;
  struct Watcher : engine::Component {
    std::shared_ptr<engine::AsyncOperation>* op;
    bool sawPending = false;
    // Runs after the Update that asked for the unload, in the same frame: the operation is still
    // pending and the scene can still be found by name.
    void LateUpdate() override {
      if (*op && !(*op)->isDone() && engine::Engine::Current().scenes().GetSceneByName("Overlay")) sawPending = true;
    }
  };
  auto& watcher = GameObject::Create().AddComponent<Watcher>();
  watcher.op = &op;
  engine_.RunFrames(1);
  ASSERT_TRUE(op);
  EXPECT_TRUE(op->isDone());
  // The callback noted inFrame() as it ran, so completion belongs to the frame's end and not to
  // the time after it.
  EXPECT_TRUE(completedInFrame);
  EXPECT_TRUE(watcher.sawPending) << "the unload waits for the end of the frame";
  EXPECT_EQ(Take(), (Journal{"Overlay.OnDisable", "Overlay.OnDestroy"}));
  EXPECT_EQ(Scenes().sceneCount(), 1);
  EXPECT_EQ(GameObject::Find("Overlay object"), nullptr);
  bool late = false;
  op->OnCompleted([&] { late = true; });
  EXPECT_TRUE(late) << "a completed operation calls back at once";

  // The last loaded scene cannot be unloaded, nor one that is not loaded.
  EXPECT_EQ(Scenes().UnloadSceneAsync("Main"), nullptr);
  // Both refusals return null instead of an operation, so a caller has to check before using the
  // result.
  EXPECT_EQ(Scenes().UnloadSceneAsync("Shop"), nullptr);
}

TEST_F(SceneTest, ObjectsMadeWhileASceneUnloadsAreNotLeftBehind) {
  // A component whose OnDestroy reaches for a lazily created service object.
  struct NeedsService : engine::Component {
    Journal* journal;
    void OnDestroy() override {
      // Finding an existing service first keeps it to one, however many components ask.
      if (!GameObject::Find("service")) {
        auto& service = GameObject::Create("service");
        service.AddComponent<Recorder>(journal, "service").recordFrames = false;
      }
    }
  };
  // Attached to Main's object, so that replacing Main with Shop is what triggers OnDestroy and
  // creates the service halfway through the teardown.
  GameObject::Find("Main object")->AddComponent<NeedsService>().journal = &journal_;
  Take();
  Scenes().LoadScene("Shop");
  engine_.RunFrames(2);
  Journal j = Take();
  // Counted instead of compared as a whole journal, since the order among the entries of Main,
  // Shop and the service is not what is tested.
  EXPECT_EQ(std::count(j.begin(), j.end(), "service.Awake"), 1);
  EXPECT_EQ(std::count(j.begin(), j.end(), "service.OnDestroy"), 1) << "destroyed with the scene it was made in";
  EXPECT_EQ(Scenes().GetActiveScene()->name(), "Shop");
}
