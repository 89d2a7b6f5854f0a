/*
 * Pins down the order of work within a frame, how the game, fixed, unscaled and realtime clocks
 * advance on the headless platform's virtual time, and what starts and ends a run. Order is
 * checked through one journal shared by components and systems, clocks through a component that
 * samples them in its hooks. The first frame has no elapsed time, so the expected figures come
 * from one interval fewer than the frames run.
 */
#include <gtest/gtest.h>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/tasks/MainThread.h"
#include "tests/engine_core/CoreFixture.h"
#include "zembralib/engine/EngineAlias.h"

using engine::GameObject;

namespace {

// Writes to the same journal as the Recorder components, so the entries show how system and
// component hooks interleave. The journal is borrowed and must outlive the engine.
struct RecordingSystem : engine::EngineSystem {
  Journal* journal;
  explicit RecordingSystem(Journal* j) : journal(j) {}
  void FixedStep(float) override { journal->push_back("system.FixedStep"); }
  void AfterUpdate(float) override { journal->push_back("system.AfterUpdate"); }
  void Render() override { journal->push_back("system.Render"); }
  void RenderOverlay() override { journal->push_back("system.RenderOverlay"); }
  void EndFrame() override { journal->push_back("system.EndFrame"); }
  void Quit() override { journal->push_back("system.Quit"); }
};

// Reads the clocks as game code sees them.
struct ClockReader : engine::Component {
  std::vector<float> times, deltas, unscaled, fixedTimes;
  std::vector<double> realtimes;
  int fixedSteps = 0;
  std::vector<int> fixedPerFrame;
  void FixedUpdate() override {
    ++fixedSteps;
    fixedTimes.push_back(engine::Time::time());
    // Within a fixed step deltaTime() gives the step's length, not the frame's.
    EXPECT_FLOAT_EQ(engine::Time::deltaTime(), engine::Time::fixedDeltaTime());
  }
  void Update() override {
    times.push_back(engine::Time::time());
    deltas.push_back(engine::Time::deltaTime());
    unscaled.push_back(engine::Time::unscaledDeltaTime());
    realtimes.push_back(engine::Time::realtimeSinceStartup());
    // Fixed steps run before Update, so the count here is this frame's own.
    fixedPerFrame.push_back(fixedSteps);
    fixedSteps = 0;
  }
};

}  // namespace

using FrameTest = CoreFixture;

TEST_F(FrameTest, FrameRunsItsStagesInOrder) {
  engine_.AddSystem(std::make_unique<RecordingSystem>(&journal_));
  auto& object = GameObject::Create("a");
  Add(object, "a").recordFrames = false;
  // Gets Awake, OnEnable and Start out of the journal, and uses up the first frame, whose zero
  // elapsed time leaves no fixed step to record.
  engine_.RunFrames(1);
  Take();
  object.GetComponent<Recorder>()->recordFrames = true;

  struct Doomed : engine::Component {
    Journal* journal;
    void OnDestroy() override { journal->push_back("destroy"); }
  };
  auto& doomed = GameObject::Create("doomed");
  doomed.AddComponent<Doomed>().journal = &journal_;
  // Destruction waits for the end of the frame: its entry is expected after the overlay and before
  // the posted job.
  engine::Destroy(doomed);
  engine::MainThread::Post([this] { journal_.push_back("main-thread job"); });
  platform_->ScheduleFocus(0.0, false);
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"a.Focus(false)", "a.FixedUpdate", "system.FixedStep", "a.Update",
                             "system.AfterUpdate", "a.LateUpdate", "system.Render", "a.OnGUI",
                             "system.RenderOverlay", "destroy", "main-thread job", "system.EndFrame"}));
}

TEST_F(FrameTest, SystemsAddedFromASystemHookAreSafe) {
  struct Adder : engine::EngineSystem {
    engine::Engine* engine;
    int added = 0;
    void AfterUpdate(float) override {
      // Enough new systems to move the engine's system list in memory.
      for (int i = 0; i < 16; ++i) engine->AddSystem(std::make_unique<engine::EngineSystem>());
      ++added;
    }
  };
  auto adder = std::make_unique<Adder>();
  adder->engine = &engine_;
  // The engine takes the pointer next, but the object itself doesn't move, so this reference stays
  // good.
  Adder& ref = *adder;
  engine_.AddSystem(std::move(adder));
  engine_.RunFrames(3);
  EXPECT_EQ(ref.added, 3);
}

TEST_F(FrameTest, ClocksFollowTheTargetFrameRate) {
  engine::Application::SetTargetFrameRate(30);
  auto& reader = GameObject::Create().AddComponent<ClockReader>();
  // 31 frames hold 30 intervals of 1/30 s, which brings the game clock to 1.0.
  engine_.RunFrames(31);
  ASSERT_EQ(reader.times.size(), 31u);
  EXPECT_FLOAT_EQ(reader.deltas[0], 0.0f) << "the first frame has no elapsed time";
  for (std::size_t i = 1; i < reader.deltas.size(); ++i) {
    EXPECT_NEAR(reader.deltas[i], 1.0f / 30.0f, 1e-6);
    EXPECT_NEAR(reader.times[i], i / 30.0f, 1e-5);
    EXPECT_NEAR(reader.realtimes[i], i / 30.0, 1e-9) << "virtual clock at the frame's start";
    EXPECT_EQ(reader.fixedPerFrame[i], 2) << "two 1/60 s steps per 1/30 s frame";
  }
  EXPECT_EQ(engine::Time::frameCount(), 31);
  EXPECT_NEAR(engine::Time::time(), 1.0f, 1e-5);
  EXPECT_NEAR(reader.fixedTimes.back(), 1.0f, 1e-5) << "the fixed clock keeps up with the game clock";

  // Time scale slows the game clock and the fixed steps, not the unscaled clock.
  engine::Time::SetTimeScale(0.5f);
  reader.times.clear();
  // At half scale each 1/30 s frame moves the game clock by 1/60 s, enough for one fixed step. The
  // unscaled clock goes on from 30/30 to 32/30.
  engine_.RunFrames(2);
  EXPECT_NEAR(reader.deltas.back(), 1.0f / 60.0f, 1e-6);
  EXPECT_NEAR(reader.unscaled.back(), 1.0f / 30.0f, 1e-6);
  EXPECT_EQ(reader.fixedPerFrame.back(), 1);
  EXPECT_NEAR(engine::Time::unscaledTime(), 32.0f / 30.0f, 1e-5);
}

TEST_F(FrameTest, FixedStepsPerFrameAndStalls) {
  auto& reader = GameObject::Create().AddComponent<ClockReader>();
  engine::Application::SetTargetFrameRate(120);
  // Eight intervals of 1/120 s make 1/15 s, which holds four fixed steps of 1/60 s.
  engine_.RunFrames(9);
  // 1/120 s frames: a fixed step every other frame.
  int total = 0;
  for (std::size_t i = 1; i < reader.fixedPerFrame.size(); ++i) {
    EXPECT_LE(reader.fixedPerFrame[i], 1);
    total += reader.fixedPerFrame[i];
  }
  EXPECT_EQ(total, 4);

  // A stall: the game clock moves by at most a third of a second; the
  // realtime clock shows the whole stall.
  const float before = engine::Time::time();
  platform_->AdvanceClock(5.0);
  engine_.RunFrames(1);
  EXPECT_NEAR(engine::Time::time() - before, 1.0f / 3.0f, 1e-5);
  EXPECT_GT(reader.realtimes.back(), 5.0);
  // A third of a second would hold 20 steps of 1/60 s; a frame after a stall must not try to run
  // them all.
  EXPECT_LE(reader.fixedPerFrame.back(), 8);
}

TEST_F(FrameTest, RunSecondsAndRunUntil) {
  engine::Application::SetTargetFrameRate(20);
  engine_.RunSeconds(1.0);
  EXPECT_NEAR(engine::Time::time(), 1.0f, 1e-5);
  // 20 intervals of 0.05 s, plus the first frame with none.
  EXPECT_EQ(engine::Time::frameCount(), 21);
  int frames = 0;
  struct Counter : engine::Component {
    int* n;
    void Update() override { ++*n; }
  };
  GameObject::Create().AddComponent<Counter>().n = &frames;
  EXPECT_TRUE(engine_.RunUntil([&] { return frames == 5; }));
  EXPECT_FALSE(engine_.RunUntil([] { return false; }, 3));
  // Five frames until the condition held, then the three allowed by the limit.
  EXPECT_EQ(frames, 8);
}

TEST_F(FrameTest, FocusPauseAndQuitFromThePlatform) {
  engine::Application::SetTargetFrameRate(10);
  engine_.AddSystem(std::make_unique<RecordingSystem>(&journal_));
  auto& r = Add(GameObject::Create(), "a");
  r.recordFrames = false;
  engine_.RunFrames(1);
  Take();
  // Frames are 0.1 s apart, so the events due at 0.25 arrive in the frame at 0.3 and those due at
  // 0.45 in the frame at 0.5. Events due at the same time arrive in the order they were scheduled
  // here.
  platform_->ScheduleFocus(0.25, false);
  platform_->SchedulePause(0.25, true);
  platform_->SchedulePause(0.45, false);
  platform_->ScheduleFocus(0.45, true);
  platform_->ScheduleQuit(0.6);

  engine_.RunSeconds(0.3);
  EXPECT_FALSE(engine::Application::isFocused());
  engine_.Run();
  EXPECT_TRUE(engine_.hasQuit());
  EXPECT_TRUE(engine::Application::isFocused());
  Journal j;
  for (auto& e : Take())
    if (e.rfind("system.", 0) != 0 || e == "system.Quit") j.push_back(e);
  EXPECT_EQ(j, (Journal{"a.Focus(false)", "a.Pause(true)", "a.Pause(false)", "a.Focus(true)", "a.Quit",
                        "system.Quit"}));
  EXPECT_NEAR(engine::Time::time(), 0.6f, 1e-5) << "quit takes effect at the end of the frame it arrives in";
  const long frames = engine::Time::frameCount();
  engine_.RunFrames(3);
  EXPECT_EQ(engine::Time::frameCount(), frames) << "no frames after quit";
}

TEST_F(FrameTest, ApplicationQuitEndsRun) {
  struct Quitter : engine::Component {
    void Update() override {
      // The count goes up after Update, so 4 is read in the fifth frame. That frame still
      // completes, which makes the final count 5.
      if (engine::Time::frameCount() == 4) engine::Application::Quit();
    }
  };
  GameObject::Create().AddComponent<Quitter>();
  engine_.Run();
  EXPECT_EQ(engine::Time::frameCount(), 5);
}

TEST(StartupHooks, RunOnceBeforeTheFirstScene) {
  Journal journal;
  // Startup hooks belong to the class, not to one engine, so any left by other code would run here
  // too. They are cleared again at the end because these capture the local journal by reference.
  engine::Engine::ClearStartupHooks();
  engine::Engine::AddStartupHook([&] { journal.push_back("hook 1"); });
  engine::Engine::AddStartupHook([&] { journal.push_back("hook 2"); });
  {
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    engine.scenes().AddToBuildList("Main", [&](engine::Scene& scene) { journal.push_back("build " + scene.name()); });
    engine.RunFrames(3);
    EXPECT_EQ(journal, (Journal{"hook 1", "hook 2", "build Main"}));
    EXPECT_EQ(engine.scenes().GetActiveScene()->name(), "Main");
  }
  engine::Engine::ClearStartupHooks();
}

TEST_F(FrameTest, PausedFrameHooksAreSkippedUntilResumed) {
  auto& object = GameObject::Create("a");
  Recorder& a = Add(object, "a");
  Recorder& b = Add(GameObject::Create("b"), "b");
  engine_.RunFrames(2);
  Take();
  a.PauseFrameHooks();
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"b.FixedUpdate", "b.Update", "b.LateUpdate", "b.OnGUI"}));
  a.ResumeFrameHooks();
  b.PauseFrameHooks();
  engine_.RunFrames(1);
  EXPECT_EQ(Take(), (Journal{"a.FixedUpdate", "a.Update", "a.LateUpdate", "a.OnGUI"}));
  // Other hooks are not per-frame: they still arrive.
  object.SetActive(false);
  // SetActive calls OnDisable at once; no frame runs before this check.
  EXPECT_EQ(Take(), Journal{"a.OnDisable"});
}
