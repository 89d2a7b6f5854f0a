// The per-frame passes call exactly the components a walk over every
// component would, in the same order, while components change during the
// passes; and a component with nothing to call is on no pass's list.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/engine_core/CoreFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::Component;
using engine::GameObject;

namespace {

// Journals its Update as "tag.Update", and runs `act` in the next one.
struct Actor : engine::Component {
  Journal* journal;
  std::string tag;
  int order;  // read when added: given to the constructor
  std::function<void()> act;
  Actor(Journal* j, std::string t, int o = 0) : journal(j), tag(std::move(t)), order(o) {}
  int ExecutionOrder() const override { return order; }
  void Update() override {
    journal->push_back(tag + ".Update");
    auto once = std::move(act);
    act = nullptr;
    if (once) once();
  }
};

// Updates only: its other frame hooks are the base class's.
struct UpdateOnly : engine::Component {
  int updates = 0;
  void Update() override { ++updates; }
};

Journal Only(const Journal& j, const std::string& hook) {
  Journal out;
  for (const auto& e : j)
    if (e.ends_with("." + hook)) out.push_back(e);
  return out;
}

}  // namespace

class HookPassTest : public CoreFixture {
 protected:
  Actor& MakeActor(const std::string& tag, int order = 0) {
    return GameObject::Create(tag).AddComponent<Actor>(&journal_, tag, order);
  }
  Recorder& Quiet(GameObject& object, const std::string& tag, int order = 0) {
    Recorder& r = Add(object, tag, order);
    r.recordFrames = false;
    return r;
  }
  // Runs frames until every component made so far has started, then clears the journal.
  void Settle() {
    engine_.RunFrames(2);
    Take();
  }
  std::size_t Listed(Component::FrameHook hook) { return engine_.frameHooks().size(hook); }
};

// A component (the target) changed by another (the actor, order 0) during
// the actor's Update, one case per row: who is called in that frame's Update
// pass and in the next frame's.
TEST(HookPass, ChangesDuringAPassTakeEffectAsTheWalkReachesThem) {
  enum class Start { Callable, Disabled, Inactive, Paused };
  struct Case {
    const char* name;
    int targetOrder;  // the target runs before (-1) or after (+1) the actor
    Start start;
    std::function<void(Recorder&)> change;
    Journal thisFrame, nextFrame;
  };
  const std::vector<Case> cases = {
      {"enabled, its turn still to come", 1, Start::Disabled, [](Recorder& r) { r.SetEnabled(true); },
       {"actor.Update", "target.Update"}, {"actor.Update", "target.Update"}},
      {"enabled, its turn passed", -1, Start::Disabled, [](Recorder& r) { r.SetEnabled(true); },
       {"actor.Update"}, {"target.Update", "actor.Update"}},
      {"object activated, its turn still to come", 1, Start::Inactive,
       [](Recorder& r) { r.gameObject().SetActive(true); }, {"actor.Update", "target.Update"},
       {"actor.Update", "target.Update"}},
      {"disabled before its turn", 1, Start::Callable, [](Recorder& r) { r.SetEnabled(false); },
       {"actor.Update"}, {"actor.Update"}},
      {"object deactivated before its turn", 1, Start::Callable,
       [](Recorder& r) { r.gameObject().SetActive(false); }, {"actor.Update"}, {"actor.Update"}},
      {"paused before its turn: still called in this pass", 1, Start::Callable,
       [](Recorder& r) { r.PauseFrameHooks(); }, {"actor.Update", "target.Update"}, {"actor.Update"}},
      {"resumed before its turn: called from the next pass", 1, Start::Paused,
       [](Recorder& r) { r.ResumeFrameHooks(); }, {"actor.Update"}, {"actor.Update", "target.Update"}},
      {"destroyed before its turn: called until the end of the frame", 1, Start::Callable,
       [](Recorder& r) { engine::Destroy(r.gameObject()); }, {"actor.Update", "target.Update"},
       {"actor.Update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;  // outlives the engine, whose end disables the recorder
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    auto& targetObject = GameObject::Create("target");
    Recorder& target = targetObject.AddComponent<Recorder>(&journal, "target", c.targetOrder);
    target.recordFrames = false;
    auto& actor = GameObject::Create("actor").AddComponent<Actor>(&journal, "actor");
    engine.RunFrames(2);  // both started
    if (c.start == Start::Disabled) target.SetEnabled(false);
    if (c.start == Start::Inactive) targetObject.SetActive(false);
    if (c.start == Start::Paused) target.PauseFrameHooks();
    engine.RunFrames(1);
    journal.clear();
    target.recordFrames = true;
    actor.act = [&] { c.change(target); };
    engine.RunFrames(1);
    EXPECT_EQ(Only(journal, "Update"), c.thisFrame);
    journal.clear();
    engine.RunFrames(1);
    EXPECT_EQ(Only(journal, "Update"), c.nextFrame);
  }
}

TEST_F(HookPassTest, AComponentThatLeavesDuringItsOwnHookDoesNotSkipTheNext) {
  // Each of the first three takes itself off the list in its Update in a
  // different way; the one after each is still called.
  auto& a = MakeActor("a");
  auto& b = MakeActor("b");
  auto& c = MakeActor("c");
  MakeActor("d");
  Settle();
  a.act = [&] { a.SetEnabled(false); };
  b.act = [&] { b.gameObject().SetActive(false); };
  c.act = [&] { c.PauseFrameHooks(); };
  engine_.RunFrames(1);
  EXPECT_EQ(Only(Take(), "Update"), (Journal{"a.Update", "b.Update", "c.Update", "d.Update"}));
  engine_.RunFrames(1);
  EXPECT_EQ(Only(Take(), "Update"), Journal{"d.Update"});
}

TEST_F(HookPassTest, ComponentsComeBackInTheirPlaceInTheOrder) {
  std::vector<Recorder*> rs;
  for (int i = 0; i < 6; ++i) rs.push_back(&Quiet(GameObject::Create(), "r" + std::to_string(i), i % 2 ? -1 : 1));
  Settle();
  // Disabled, paused, deactivated and back again, in an order unlike theirs.
  rs[4]->SetEnabled(false);
  rs[1]->PauseFrameHooks();
  rs[2]->gameObject().SetActive(false);
  engine_.RunFrames(1);
  rs[2]->gameObject().SetActive(true);
  rs[4]->SetEnabled(true);
  rs[1]->ResumeFrameHooks();
  Take();
  for (auto* r : rs) r->recordFrames = true;
  engine_.RunFrames(1);
  // Execution order -1 (r1, r3, r5), then 1 (r0, r2, r4), each in creation order.
  EXPECT_EQ(Only(Take(), "Update"),
            (Journal{"r1.Update", "r3.Update", "r5.Update", "r0.Update", "r2.Update", "r4.Update"}));
}

TEST_F(HookPassTest, AComponentAddedDuringAPassJoinsInOrderFromTheNextFrame) {
  Actor* spawned = nullptr;
  auto& spawner = MakeActor("spawner");
  MakeActor("other");
  Settle();
  spawner.act = [&] { spawned = &MakeActor("early", -10); };
  engine_.RunFrames(1);
  ASSERT_NE(spawned, nullptr);
  EXPECT_EQ(Only(Take(), "Update"), (Journal{"spawner.Update", "other.Update"}));
  engine_.RunFrames(1);
  EXPECT_EQ(Only(Take(), "Update"), (Journal{"early.Update", "spawner.Update", "other.Update"}));
}

TEST_F(HookPassTest, PausedBeforeStartingItIsNeverCalledUntilResumed) {
  auto& object = GameObject::Create();
  struct PausesInAwake : Recorder {
    using Recorder::Recorder;
    void Awake() override {
      Recorder::Awake();
      PauseFrameHooks();
    }
  };
  auto& r = object.AddComponent<PausesInAwake>(&journal_, "p");
  engine_.RunFrames(3);
  EXPECT_EQ(Take(), (Journal{"p.Awake", "p.OnEnable", "p.Start"}));
  r.ResumeFrameHooks();
  engine_.RunFrames(1);
  EXPECT_EQ(Only(Take(), "Update"), Journal{"p.Update"});
}

// The lists hold only what a pass calls: a tower of components that are
// paused, disabled, inactive or have no such hook costs a pass nothing.
TEST_F(HookPassTest, ListsHoldOnlyWhatTheirPassCalls) {
  auto& tower = GameObject::Create("tower");
  std::vector<UpdateOnly*> bricks;
  for (int i = 0; i < 300; ++i)
    bricks.push_back(&GameObject::Create("brick", &tower.transform()).AddComponent<UpdateOnly>());
  Settle();
  // Each has shown it has no FixedUpdate, LateUpdate or OnGUI of its own.
  EXPECT_EQ(Listed(Component::kUpdateHook), 300u);
  EXPECT_EQ(Listed(Component::kFixedUpdateHook), 0u);
  EXPECT_EQ(Listed(Component::kLateUpdateHook), 0u);
  EXPECT_EQ(Listed(Component::kOnGuiHook), 0u);

  for (int i = 0; i < 100; ++i) bricks[i]->PauseFrameHooks();
  for (int i = 100; i < 200; ++i) bricks[i]->SetEnabled(false);
  for (int i = 200; i < 299; ++i) engine::Destroy(bricks[i]->gameObject());
  engine_.RunFrames(1);
  EXPECT_EQ(Listed(Component::kUpdateHook), 1u);
  const int before = bricks[299]->updates;
  engine_.RunFrames(1);
  EXPECT_EQ(bricks[299]->updates, before + 1);
  EXPECT_EQ(bricks[0]->updates, bricks[100]->updates);

  tower.SetActive(false);
  EXPECT_EQ(Listed(Component::kUpdateHook), 0u);
  tower.SetActive(true);
  for (int i = 0; i < 100; ++i) bricks[i]->ResumeFrameHooks();
  EXPECT_EQ(Listed(Component::kUpdateHook), 101u);
}

TEST_F(HookPassTest, GetSystemSeesSystemsAddedAfterAMiss) {
  struct Physics : engine::EngineSystem {};
  struct Audio : engine::EngineSystem {};
  struct LoudAudio : Audio {};
  EXPECT_EQ(engine_.GetSystem<Physics>(), nullptr);
  EXPECT_EQ(engine_.GetSystem<Audio>(), nullptr);
  auto loud = std::make_unique<LoudAudio>();
  LoudAudio* loudPtr = loud.get();
  engine_.AddSystem(std::move(loud));
  EXPECT_EQ(engine_.GetSystem<Audio>(), loudPtr) << "found by its base type once added";
  EXPECT_EQ(engine_.GetSystem<Physics>(), nullptr);
  Physics& physics = engine_.GetOrAddSystem<Physics>();
  EXPECT_EQ(engine_.GetSystem<Physics>(), &physics);
  EXPECT_EQ(&engine_.GetOrAddSystem<Physics>(), &physics) << "one per type";
  EXPECT_EQ(engine_.GetSystem<LoudAudio>(), loudPtr);
}
