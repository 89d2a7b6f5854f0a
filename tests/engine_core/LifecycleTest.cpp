/*
 * Checks when component hooks fire by comparing a journal of hook names with the exact sequence
 * expected after each step. Components made through Add write entries such as "a.Awake",
 * engine_.RunFrames advances time, and Take hands over what was gathered since the previous Take.
 * A bare Take() therefore discards setup entries, so that the next comparison sees only what
 * follows. With recordFrames off, a recorder drops its per-frame entries but still reports Awake,
 * OnEnable, Start, OnDisable and OnDestroy.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "zembralib/engine/core/Log.h"
#include "tests/engine_core/CoreFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::GameObject;

using LifecycleTest = CoreFixture;

TEST_F(LifecycleTest, HooksRunInTheirOrder) {
  auto& object = GameObject::Create("a");
  auto& a = Add(object, "a");
  a.recordFrames = false;
  // No frame has run yet: adding a component to an active object calls Awake and OnEnable within
  // the call itself.
  EXPECT_EQ(Take(), (Journal{"a.Awake", "a.OnEnable"}));
  a.recordFrames = true;
  engine_.RunFrames(1);
  // Start comes first in the frame; a frame at 60 fps after the first has one fixed step.
  EXPECT_EQ(Take(), (Journal{"a.Start", "a.Update", "a.LateUpdate", "a.OnGUI"}));
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"a.FixedUpdate", "a.Update", "a.LateUpdate", "a.OnGUI"}));

  // Frame entries are switched off so that the frame carrying out the destruction can add only
  // teardown hooks to the journal.
  a.recordFrames = false;
  engine::Destroy(object);
  EXPECT_TRUE(Take().empty()) << "destruction waits for the end of the frame";
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"a.OnDisable", "a.OnDestroy"}));
}

// The lower order value goes first, and equal values keep creation order. The orders here are 10,
// 0, -5, 0 as created, so "early" (-5) leads, "first" and "second" tie at 0 and stay in that
// order, and "late" (10) ends, although "early" sits on another object.
TEST_F(LifecycleTest, ExecutionOrderThenCreationOrder) {
  auto& object = GameObject::Create();
  auto& late = Add(object, "late", 10);
  auto& first = Add(object, "first", 0);
  auto& early = Add(GameObject::Create(), "early", -5);
  auto& second = Add(object, "second", 0);
  for (auto* r : {&late, &first, &early, &second}) r->recordFrames = false;
  engine_.RunFrames(1);
  Take();
  for (auto* r : {&late, &first, &early, &second}) r->recordFrames = true;
  engine_.RunFrames(1);
  const Journal j = Take();
  // The dot in ".Update" matters: it must come right before the word, so "late.FixedUpdate" and
  // "late.LateUpdate" are left out.
  Journal updates;
  for (const auto& e : j)
    if (e.ends_with(".Update")) updates.push_back(e);
  EXPECT_EQ(updates, (Journal{"early.Update", "first.Update", "second.Update", "late.Update"}));
}

TEST_F(LifecycleTest, ComponentsMadeDuringAFrameStartBeforeAnyFrameHook) {
  struct Spawner : engine::Component {
    Journal* journal;
    bool spawned = false;
    void Update() override {
      // Update runs again in the second frame; without this guard another child would add its own
      // Awake and OnEnable there.
      if (spawned) return;
      spawned = true;
      // recordFrames keeps its default, which records, so a LateUpdate or OnGUI that came too
      // early would show in the journal.
      auto& r = GameObject::Create("child").AddComponent<Recorder>(journal, "new");
      (void)r;
    }
  };
  GameObject::Create().AddComponent<Spawner>().journal = &journal_;
  engine_.RunFrames(1);
  // Awake and OnEnable at once; no LateUpdate or OnGUI before its Start.
  EXPECT_EQ(Take(), (Journal{"new.Awake", "new.OnEnable"}));
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"new.Start", "new.FixedUpdate", "new.Update", "new.LateUpdate", "new.OnGUI"}));
}

TEST_F(LifecycleTest, SetActivePropagatesToChildren) {
  auto& parent = GameObject::Create("parent");
  auto& child = GameObject::Create("child", &parent.transform());
  auto& sleeper = GameObject::Create("sleeper", &parent.transform());
  // Deactivated before its recorder is added, so Awake has to wait for the first activation.
  sleeper.SetActive(false);
  Add(parent, "p").recordFrames = false;
  Add(child, "c").recordFrames = false;
  Add(sleeper, "s").recordFrames = false;
  EXPECT_EQ(Take(), (Journal{"p.Awake", "p.OnEnable", "c.Awake", "c.OnEnable"})) << "no Awake while inactive";
  engine_.RunFrames(1);
  Take();

  parent.SetActive(false);
  EXPECT_FALSE(child.activeInHierarchy());
  // activeSelf is the object's own flag and stays true; activeInHierarchy also depends on the
  // parents.
  EXPECT_TRUE(child.activeSelf());
  EXPECT_EQ(Take(), (Journal{"p.OnDisable", "c.OnDisable"}));
  // Recording must be on here, or the empty journal below would prove nothing.
  parent.GetComponent<Recorder>()->recordFrames = true;
  engine_.RunFrames(2);
  EXPECT_TRUE(Take().empty()) << "inactive objects get no frame hooks";
  parent.GetComponent<Recorder>()->recordFrames = false;

  parent.SetActive(true);
  // Awake is not repeated, and "s" is missing because the sleeper's own flag is still false.
  EXPECT_EQ(Take(), (Journal{"p.OnEnable", "c.OnEnable"}));
  sleeper.SetActive(true);
  EXPECT_EQ(Take(), (Journal{"s.Awake", "s.OnEnable"}));
  engine_.RunFrames(1);
  // "p" and "c" had their Start in the earlier frame, so only the sleeper's is due.
  EXPECT_EQ(Take(), (Journal{"s.Start"}));
}

TEST_F(LifecycleTest, FaultyOnDisableDoesNotStopTheOthers) {
  struct Faulty : engine::Component {
    void OnDisable() override { throw std::runtime_error("OnDisable failed"); }
  };
  auto& parent = GameObject::Create("parent");
  parent.AddComponent<Faulty>();
  auto& sibling = Add(parent, "sibling");
  auto& child = Add(GameObject::Create("child", &parent.transform()), "child");
  sibling.recordFrames = child.recordFrames = false;
  engine_.RunFrames(1);
  Take();
  int exceptions = 0;
  // The exception does not leave SetActive but arrives in the log as LogType::Exception, which is
  // what gets counted.
  auto id = engine::Log::Subscribe([&](const std::string&, const std::string&, engine::LogType type) {
    if (type == engine::LogType::Exception) ++exceptions;
  });
  parent.SetActive(false);
  engine::Log::Unsubscribe(id);
  EXPECT_EQ(exceptions, 1);
  EXPECT_EQ(Take(), (Journal{"sibling.OnDisable", "child.OnDisable"}));
  // With recording on, an empty journal shows that the sibling really became inactive despite the
  // exception.
  sibling.recordFrames = true;
  engine_.RunFrames(1);
  EXPECT_TRUE(Take().empty());
}

TEST_F(LifecycleTest, HandlesEmptyAtTheEndOfTheFrameOfDestroy) {
  auto& object = GameObject::Create("doomed");
  auto& child = GameObject::Create("child", &object.transform());
  auto objectHandle = object.handle();
  auto childHandle = child.handle();
  auto componentHandle = Add(child, "c").handle<Recorder>();
  auto& keeper = GameObject::Create("keeper");
  auto loneComponent = Add(keeper, "lone").handle<Recorder>();

  // Update destroys a whole object and a single component. LateUpdate of the same frame then
  // checks that both handles still resolve while IsDestroyed already reports true for the object.
  struct Killer : engine::Component {
    engine::Handle<GameObject> victim;
    engine::Handle<Recorder> component;
    bool sawAliveInLateUpdate = false;
    void Update() override {
      if (auto* v = victim.get()) engine::Destroy(*v);
      if (auto* c = component.get()) engine::Destroy(*c);
    }
    void LateUpdate() override {
      if (victim && component && victim->IsDestroyed()) sawAliveInLateUpdate = true;
    }
  };
  auto& killer = GameObject::Create().AddComponent<Killer>();
  killer.victim = objectHandle;
  killer.component = loneComponent;
  engine_.RunFrames(1);
  EXPECT_TRUE(killer.sawAliveInLateUpdate) << "handles stay valid until the end of the frame";
  EXPECT_FALSE(objectHandle);
  EXPECT_FALSE(childHandle) << "children go with their parent";
  EXPECT_FALSE(componentHandle);
  EXPECT_TRUE(objectHandle == nullptr);
  EXPECT_EQ(objectHandle.get(), nullptr);
  EXPECT_FALSE(loneComponent);
  // Destroying one component takes it off its object, while the object itself lives on.
  EXPECT_EQ(keeper.GetComponent<Recorder>(), nullptr);
  EXPECT_EQ(GameObject::Find("doomed"), nullptr);
  EXPECT_EQ(GameObject::Find("keeper"), &keeper);
}

TEST_F(LifecycleTest, InstantiateWakesAfterTheTemplateSetFields) {
  struct Configured : engine::Component {
    int speed = 0;
    // The starting values tell the failures apart: -1 means that Awake never ran, 0 that it ran
    // before the template set speed to 7.
    int speedInAwake = -1;
    engine::Vec3 positionInAwake{-1.0f};
    bool childSeenInAwake = false;
    void Awake() override {
      speedInAwake = speed;
      positionInAwake = transform().position();
      childSeenInAwake = transform().childCount() == 1;
    }
  };
  engine::Template prefab = [](GameObject& root) {
    auto& c = root.AddComponent<Configured>();
    GameObject::Create("part", &root.transform());
    // Set after AddComponent on purpose: Awake can see the 7 only if it is held back until the
    // template function has returned.
    c.speed = 7;
  };
  auto& made = engine::Instantiate(prefab, engine::Vec3(1, 2, 3), engine::kIdentityRotation, nullptr, "made");
  auto* c = made.GetComponent<Configured>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->speedInAwake, 7);
  EXPECT_EQ(c->positionInAwake, engine::Vec3(1, 2, 3));
  EXPECT_TRUE(c->childSeenInAwake);
  EXPECT_EQ(made.name, "made");
}

TEST_F(LifecycleTest, ObjectActivatedByATemplateWakesWhenTheBuildEnds) {
  auto& panel = GameObject::Create("panel");
  panel.SetActive(false);
  Add(panel, "panel").recordFrames = false;
  // The panel exists outside the template, yet its activation falls within the build. No frame
  // runs before the check, so Awake and OnEnable must be done when Instantiate returns.
  engine::Instantiate([&](GameObject&) { panel.SetActive(true); });
  EXPECT_EQ(Take(), (Journal{"panel.Awake", "panel.OnEnable"}));
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"panel.Start"}));
}

TEST_F(LifecycleTest, DisabledComponentsSkipFrameHooks) {
  auto& r = Add(GameObject::Create(), "r");
  r.recordFrames = false;
  engine_.RunFrames(1);
  Take();
  r.SetEnabled(false);
  // Recording goes on after disabling, so a frame hook that still reached the component would
  // appear next to r.OnDisable.
  r.recordFrames = true;
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"r.OnDisable"}));
  EXPECT_FALSE(r.isActiveAndEnabled());
  r.SetEnabled(true);
  r.recordFrames = false;
  EXPECT_EQ(Take(), (Journal{"r.OnEnable"})) << "Start ran already and is not repeated";
  engine_.RunFrames(1);
  EXPECT_TRUE(Take().empty());
}

TEST_F(LifecycleTest, HooksThatDestroyAndAddDuringDestructionAreSafe) {
  // OnDestroy of one object destroys another and adds a component elsewhere:
  // the destroy pass runs again, with the earlier components already freed.
  struct Chain : engine::Component {
    engine::Handle<GameObject> next;
    GameObject* grow = nullptr;
    void OnDestroy() override {
      if (auto* n = next.get()) engine::Destroy(*n);
      if (grow) grow->AddComponent<Recorder>();
    }
  };
  auto& lone = GameObject::Create("lone");
  auto& loneComponent = Add(lone, "lone");
  auto& first = GameObject::Create("first");
  auto& second = GameObject::Create("second");
  auto& survivor = GameObject::Create("survivor");
  // Destroying "first" sets off the chain: its OnDestroy destroys "second", whose OnDestroy adds a
  // Recorder to "survivor".
  first.AddComponent<Chain>().next = second.handle();
  second.AddComponent<Chain>().grow = &survivor;
  engine_.RunFrames(1);
  // Destroyed ahead of "first", so that a component is already gone when the chain brings on
  // another pass.
  engine::Destroy(loneComponent);
  engine::Destroy(first);
  // The second frame runs the engine with the Recorder that was added in the middle of
  // destruction.
  engine_.RunFrames(2);
  EXPECT_EQ(GameObject::Find("second"), nullptr);
  EXPECT_NE(survivor.GetComponent<Recorder>(), nullptr);
}
