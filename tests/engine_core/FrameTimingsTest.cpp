// The main loop's own stage timings and the CSV frame log written from them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "zembralib/engine/core/EngineSystem.h"
#include "zembralib/engine/core/Errors.h"
#include "zembralib/engine/core/FrameLog.h"
#include "tests/engine_core/CoreFixture.h"
#include "tests/support/TempDir.h"
#include "zembralib/engine/EngineAlias.h"

namespace {

// The clock the engine times its stages on, moved by the hooks below: each
// stage takes a different power of two of milliseconds, so a figure that
// holds another stage's time, or misses its own, cannot come out right.
double g_timingMs = 0.0;
void Spend(double ms) { g_timingMs += ms; }

struct SlowHooks : engine::Component {
  void FixedUpdate() override { Spend(1.0); }
  void Update() override { Spend(2.0); }
  void LateUpdate() override { Spend(8.0); }
  void OnGUI() override { Spend(32.0); }
};

struct SlowSystem : engine::EngineSystem {
  void FixedStep(float) override { Spend(4.0); }
  void AfterUpdate(float) override { Spend(64.0); }
  void Render() override { Spend(16.0); }
  void RenderOverlay() override { Spend(128.0); }
  void EndFrame() override { Spend(256.0); }
};

std::vector<std::string> Lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

using FrameTimingsTest = CoreFixture;

TEST_F(FrameTimingsTest, EachStageLandsInItsOwnFigure) {
  engine_.SetTimingClockForTesting([] { return g_timingMs; });
  engine_.AddSystem(std::make_unique<SlowSystem>());
  engine::GameObject::Create("slow").AddComponent<SlowHooks>();
  std::vector<engine::FrameTimings> heard;
  engine_.AddFrameListener([&](const engine::FrameTimings& t) { heard.push_back(t); });
  EXPECT_EQ(engine_.lastFrameTimings().frame, -1);
  engine_.RunFrames(3);

  ASSERT_EQ(heard.size(), 3u);
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i].frame, static_cast<long>(i));
  const engine::FrameTimings& t = heard.back();
  EXPECT_EQ(engine_.lastFrameTimings().frame, t.frame);
  ASSERT_EQ(t.fixedSteps, 1);  // one virtual 1/60 s frame
  EXPECT_EQ(t.fixedUpdateMs, 1.0);
  EXPECT_EQ(t.physicsMs, 4.0);
  EXPECT_EQ(t.updateMs, 2.0 + 64.0);      // the hooks and the systems' after-update work
  EXPECT_EQ(t.lateUpdateMs, 8.0);
  EXPECT_EQ(t.renderMs, 16.0 + 128.0);    // the scene and the overlays
  EXPECT_EQ(t.guiMs, 32.0);
  EXPECT_EQ(t.endOfFrameMs, 256.0);
  EXPECT_EQ(t.swapMs, 0.0);               // headless: nothing shown
  EXPECT_EQ(t.waitMs, 0.0);               // nor waited for on this clock
  EXPECT_EQ(t.frameMs, 511.0);            // every stage, and nothing twice
  EXPECT_DOUBLE_EQ(t.gameLogicMs(), t.fixedUpdateMs + t.updateMs + t.lateUpdateMs);
  EXPECT_DOUBLE_EQ(heard[1].startTime - heard[0].startTime, 1.0 / 60.0);  // the virtual clock
}

TEST(FrameLog, WritesAHeaderAndOneLinePerFrameOfTheEngine) {
  testsupport::TempDir dir;
  {
    engine::Engine engine(std::make_unique<engine::HeadlessPlatform>());
    engine::FrameLog::Attach(engine, dir / "frames.csv");
    engine.RunFrames(4);
    engine.RequestQuit();
    engine.Step();  // the frame that quits is logged too
  }
  const auto lines = Lines(dir / "frames.csv");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], engine::FrameLog::kHeader);
  for (int i = 1; i < 6; ++i) {
    SCOPED_TRACE(lines[i]);
    std::istringstream fields(lines[i]);
    std::vector<double> values;
    for (std::string field; std::getline(fields, field, ',');) values.push_back(std::stod(field));
    ASSERT_EQ(values.size(), 7u);
    EXPECT_NEAR(values[0], (i - 1) * 1000.0 / 60.0, 0.001);  // start on the virtual clock
    EXPECT_EQ(values[4], 0.0);  // headless: nothing drawn
    EXPECT_EQ(values[5], 0.0);  // nor shown
  }
}

TEST(FrameLog, LinesHoldTheFrameFiguresInMilliseconds) {
  testsupport::TempDir dir;
  {
    engine::FrameLog log(dir / "frames.csv");
    engine::FrameTimings t;
    t.startTime = 1.5;
    t.frameMs = 16.667;
    t.fixedUpdateMs = 0.25;
    t.updateMs = 1.0;
    t.lateUpdateMs = 0.5;
    t.physicsMs = 2.0;
    t.renderMs = 3.0;
    t.guiMs = 0.125;
    t.swapMs = 4.0;
    t.waitMs = 6.5;
    log.Write(t);
    log.Write(t, /*drawn=*/false);
  }
  const auto lines = Lines(dir / "frames.csv");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms");
  EXPECT_EQ(lines[1], "1500.000,16.667,1.750,2.000,3.125,4.000,6.500");
  EXPECT_EQ(lines[2], "1500.000,16.667,1.750,2.000,0.000,0.000,6.500");
}

TEST(FrameLog, AnUnwritablePathIsAClearError) {
  try {
    engine::FrameLog log("/proc/no-such-folder/frames.csv");
    ADD_FAILURE() << "opened";
  } catch (const engine::Error& e) {
    EXPECT_NE(std::string(e.what()).find("/proc/no-such-folder/frames.csv"), std::string::npos) << e.what();
  }
}
