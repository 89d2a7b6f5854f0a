// The frame statistics overlay on figures the test sets (and the engine's own
// source on timings the test gives the engine): line formats, the
// short form, the smoothing window, "NA" for missing markers, the spike log.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/FrameTimings.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "tests/support/LogCapture.h"
#include "zembralib/diagnostics/EngineFrameStats.h"
#include "zembralib/diagnostics/FPSDisplay.h"
#include "zembralib/engine/EngineAlias.h"

using zembra::FPSDisplay;
using zembra::FrameMarker;
using zembra::FrameTimingRecord;

namespace {

// Marker times in milliseconds; an absent one is a marker the engine lacks.
class FakeStats : public zembra::FrameStatsSource {
 public:
  std::optional<double> ms[static_cast<int>(FrameMarker::Count)];
  bool gpu = true;
  FrameTimingRecord timing{4.0, 2.5, 1};
  int target = 60, vsync = 1, hz = 60;

  FakeStats() {
    const double values[] = {9.0, 16.0, 0.5, 0.25, 0.2, 2.0, 1.5, 0.1, 0.3, 0.4};
    for (int i = 0; i < static_cast<int>(FrameMarker::Count); ++i) ms[i] = values[i];
  }
  std::optional<double>& at(FrameMarker m) { return ms[static_cast<int>(m)]; }

  bool HasMarker(FrameMarker m) const override { return ms[static_cast<int>(m)].has_value(); }
  std::int64_t MarkerNanoseconds(FrameMarker m) const override {
    return static_cast<std::int64_t>(ms[static_cast<int>(m)].value_or(0.0) * 1e6);
  }
  bool HasGpuFrameTime() const override { return gpu; }
  void CaptureFrameTimings() override {}
  int GetLatestTimings(int count, FrameTimingRecord* out) override {
    for (int i = 0; i < count; ++i) out[i] = timing;
    return count;
  }
  int TargetFrameRate() const override { return target; }
  void SetTargetFrameRate(int fps) override { target = fps; }
  int VSyncCount() const override { return vsync; }
  int VSyncsPerSecond() const override { return hz; }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FPSDisplayTest : public ::testing::Test {
 protected:
  // Starts the overlay on a headless engine. The first frame builds the text once (n = 1).
  // `source` null: the test's figures (stats).
  void StartOverlay(bool developmentBuild = false, std::shared_ptr<zembra::FrameStatsSource> source = nullptr) {
    setenv("BRIMPLE_DEVELOPMENT", developmentBuild ? "1" : "0", 1);
    engine_ = std::make_unique<engine::Engine>(std::make_unique<engine::HeadlessPlatform>());
    engine_->Start();
    auto& object = engine::GameObject::Create("FPSDisplay");
    overlay = &object.AddComponent<FPSDisplay>();
    overlay->source = source ? source : stats;
    engine_->Step();
    unsetenv("BRIMPLE_DEVELOPMENT");
    overlay->values.clear();  // forget the engine's own first frame; the window stays at 1
  }
  // One more frame's text with the given frame time.
  std::vector<std::string> Frame(float deltaMs = 16.0f) {
    overlay->deltaTime = deltaMs / 1000.0f;
    overlay->fixedDeltaTime = 0.02f;
    overlay->UpdateStats();
    return Lines(overlay->guiText);
  }

  std::shared_ptr<FakeStats> stats = std::make_shared<FakeStats>();
  std::unique_ptr<engine::Engine> engine_;
  FPSDisplay* overlay = nullptr;
};

}  // namespace

TEST_F(FPSDisplayTest, LinesInOrderWithTheirFormats) {
  FPSDisplay::updateTimeMS = 3.0f;
  StartOverlay();
  const auto lines = Frame();
  FPSDisplay::updateTimeMS = -1.0f;
  // R = 16 - 9 (wait) - 2 (render) - 1.5 - 0.1 - 0.3 (updates) - 0.2 (GUI) - 0.4 (physics) = 2.5
  const std::vector<std::string> expected = {
      "DeltaTime: 16.0 ms (63 fps) target: 60, vsync:1|1|60",
      "FixedDeltaT: 20.0 ms (50 fps) ",
      "*PlayerLoop: 16.0 ms (63 fps) ",
      "   *Wait: 9.0 ",
      "   *FrameRender: 2.0 ",
      "   *Update: 1.9 (U: 1.5, FU: 0.3, LU: 0.1, MU: 3.0)",
      "   *IMGUI: 0.2 ",
      "   *Physics: 0.4 ",
      "   *UNEXPLAINED: 2.5 ",
      "*Gfx: 0.5 ",
      "*Gfx2: 0.2 ",
      "GPU Frame: 2.5 ms (400 fps) ",
      "CPU Frame: 4.0 ms (250 fps) ",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(FPSDisplayTest, ShortFormUnderOneMillisecondAndWithoutFrameRate) {
  StartOverlay();
  Frame();
  const std::size_t before = overlay->pendingText().size();
  overlay->Show("A", 0.5f, false, true);         // under 1 ms: no "ms", no frame rate
  overlay->Show("B", 0.5f, false, true, "x");    // the extra still follows
  overlay->Show("C", 1.0f, false, true);         // 1 ms and up: the long form
  overlay->Show("D", 5.0f, false, false);        // no frame rate asked for
  overlay->Show("E", 2.5f, false, true, "e");    // 400 fps
  EXPECT_EQ(overlay->pendingText().substr(before),
            "A: 0.5 \nB: 0.5 x\nC: 1.0 ms (1000 fps) \nD: 5.0 \nE: 2.5 ms (400 fps) e\n");
}

TEST_F(FPSDisplayTest, WindowGrowsToNShowsRawValuesUntilTenAndFollowsALoweredN) {
  overlay = nullptr;
  StartOverlay();
  EXPECT_EQ(overlay->n, 1);
  for (int i = 0; i < 3; ++i) Frame(16.0f);
  EXPECT_EQ(overlay->n, 4);
  // n = 5: the line shows the raw value; the stored mean moved by 1/5 of the step.
  const auto lines = Frame(26.0f);
  EXPECT_EQ(overlay->n, 5);
  EXPECT_EQ(lines[0].substr(0, 18), "DeltaTime: 26.0 ms");
  EXPECT_FLOAT_EQ(overlay->values.at("DeltaTime"), 18.0f);
  // From n = 10 on the line shows the mean.
  for (int i = 0; i < 5; ++i) Frame(16.0f);
  EXPECT_EQ(overlay->n, 10);
  const std::string shown = Frame(16.0f)[0];
  const float mean = overlay->values.at("DeltaTime");
  char expected[32];
  std::snprintf(expected, sizeof expected, "DeltaTime: %.1f ms", mean);
  EXPECT_EQ(shown.substr(0, 18), expected);
  EXPECT_EQ(shown.substr(0, 18), "DeltaTime: 16.9 ms");  // the 26 ms frame still weighs in

  for (int i = 0; i < 200; ++i) Frame();
  EXPECT_EQ(overlay->n, 100);  // stops at N
  overlay->N = 40;
  Frame();
  EXPECT_EQ(overlay->n, 40);  // clamped on the next frame
  overlay->N = 0;             // no window at all still never divides by zero
  const auto guarded = Frame();
  EXPECT_EQ(overlay->n, 1);
  EXPECT_EQ(guarded[0].substr(0, 18), "DeltaTime: 16.0 ms");
}

TEST_F(FPSDisplayTest, MissingMarkersShowNA) {
  for (auto& m : stats->ms) m.reset();
  stats->gpu = false;
  StartOverlay();
  const auto lines = Frame();
  const std::vector<std::string> expected = {
      "*PlayerLoop: NA",    "   *Wait: NA",    "   *FrameRender: NA", "   *Update: NA",
      "   *IMGUI: NA",      "   *Physics: NA", "   *UNEXPLAINED: 0.0 ", "*Gfx: NA",
      "*Gfx2: NA",          "GPU Frame: NA",   "CPU Frame: 4.0 ms (250 fps) ",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

TEST_F(FPSDisplayTest, WithoutTheLateUpdateMarkerUpdateIsNAWhileTheOthersStillCount) {
  stats->at(FrameMarker::LateUpdate).reset();
  StartOverlay();
  const auto lines = Frame();
  EXPECT_EQ(lines[5], "   *Update: NA");
  // 16 - 9 - 2 - 1.5 (U) - 0.3 (FU) - 0.2 - 0.4 = 2.6
  EXPECT_EQ(lines[8], "   *UNEXPLAINED: 2.6 ");
}

TEST_F(FPSDisplayTest, SpikesAreLoggedInDevelopmentBuildsOnlyOnceTheWindowIsFull) {
  for (bool development : {false, true}) {
    SCOPED_TRACE(development ? "development build" : "release build");
    engine_.reset();
    StartOverlay(development);
    overlay->N = 20;
    testsupport::LogCapture log;
    Frame(800.0f);  // a spike before the window is full: never logged
    for (int i = 0; i < 200; ++i) Frame(16.0f);
    ASSERT_EQ(overlay->n, 20);
    Frame(800.0f);
    Frame(800.0f);  // the mean has risen to 55: no longer 20 times above it
    for (int i = 0; i < 100; ++i) Frame(16.0f);
    Frame(800.0f);
    std::vector<std::string> abnormal;
    for (const auto& m : log.Of(engine::LogType::Log))
      if (m.rfind(FPSDisplay::kAbnormalPrefix, 0) == 0) abnormal.push_back(m);
    if (!development) {
      EXPECT_TRUE(abnormal.empty());
      continue;
    }
    // One line per spiking frame and line: only the frame time spiked.
    ASSERT_EQ(abnormal.size(), 2u);
    EXPECT_EQ(abnormal[0].rfind("Abnormal DeltaTime: 800 where mean is 16", 0), 0u) << abnormal[0];
    EXPECT_EQ(abnormal[1].rfind("Abnormal DeltaTime: 800 where mean is 16", 0), 0u) << abnormal[1];
  }
}

TEST_F(FPSDisplayTest, ManualTimingFromStartFrameAndEndFrame) {
  FPSDisplay::updateTimeMS = -1.0f;
  StartOverlay();
  // Before StartFrame: no manual timing, MU empty.
  EXPECT_NE(Frame()[5].find("MU: )"), std::string::npos);
  FPSDisplay::EndFrame();
  EXPECT_EQ(FPSDisplay::updateTimeMS, -1.0f);

  // EndFrame reads the whole milliseconds since StartFrame: bracketed by the
  // test's own readings of the same clock around a 20 ms wait.
  using Clock = std::chrono::steady_clock;
  const auto wholeMs = [](Clock::duration d) {
    return static_cast<float>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  };
  const auto beforeStart = Clock::now();
  FPSDisplay::StartFrame();
  const auto afterStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto beforeEnd = Clock::now();
  FPSDisplay::EndFrame();
  const auto afterEnd = Clock::now();
  const float measured = FPSDisplay::updateTimeMS;
  EXPECT_GE(measured, wholeMs(beforeEnd - afterStart));
  EXPECT_GE(measured, 20.0f);
  EXPECT_LE(measured, wholeMs(afterEnd - beforeStart));
  EXPECT_EQ(measured, std::floor(measured));
  char shown[32];
  std::snprintf(shown, sizeof shown, "MU: %.1f)", measured);
  EXPECT_NE(Frame()[5].find(shown), std::string::npos) << shown;
  FPSDisplay::updateTimeMS = -1.0f;
}

// The engine's own source: each marker reads its own stage of the engine's
// last frame timings, every one set to a value of its own.
TEST_F(FPSDisplayTest, TheEnginesSourceReportsEachStageUnderItsOwnMarker) {
  FPSDisplay::updateTimeMS = -1.0f;
  auto source = std::make_shared<zembra::EngineFrameStats>();
  StartOverlay(false, source);
  engine::FrameTimings t;
  t.frameMs = 16.0;
  t.waitMs = 9.0;
  t.renderMs = 2.0;
  t.updateMs = 1.5;
  t.lateUpdateMs = 0.1;
  t.fixedUpdateMs = 0.3;
  t.guiMs = 0.2;
  t.physicsMs = 0.4;
  t.swapMs = 0.7;
  t.endOfFrameMs = 0.6;  // no marker of its own: part of what stays unexplained
  engine_->SetLastFrameTimingsForTesting(t);

  const struct {
    FrameMarker marker;
    bool present;  // headless: no buffer swap and no renderer
    std::int64_t ns;
  } markers[] = {
      {FrameMarker::Wait, true, 9'000'000},      {FrameMarker::PlayerLoop, true, 16'000'000},
      {FrameMarker::Gfx, false, 700'000},        {FrameMarker::Gfx2, false, 0},
      {FrameMarker::Gui, true, 200'000},         {FrameMarker::FrameRender, true, 2'000'000},
      {FrameMarker::Update, true, 1'500'000},    {FrameMarker::LateUpdate, true, 100'000},
      {FrameMarker::FixedUpdate, true, 300'000}, {FrameMarker::Physics, true, 400'000},
  };
  for (const auto& m : markers) {
    SCOPED_TRACE(static_cast<int>(m.marker));
    EXPECT_EQ(source->HasMarker(m.marker), m.present);
    EXPECT_EQ(source->MarkerNanoseconds(m.marker), m.ns);
  }
  source->CaptureFrameTimings();
  FrameTimingRecord latest;
  ASSERT_EQ(source->GetLatestTimings(1, &latest), 1);
  EXPECT_EQ(latest.cpuFrameTime, 7.0);  // the frame without its wait
  EXPECT_FALSE(source->HasGpuFrameTime());

  // And so on the overlay, line by line.
  const auto lines = Frame();
  // R = 16 - 9 - 2 - 1.5 - 0.1 - 0.3 - 0.2 - 0.4 = 2.5
  const std::vector<std::string> expected = {
      "*PlayerLoop: 16.0 ms (63 fps) ",
      "   *Wait: 9.0 ",
      "   *FrameRender: 2.0 ",
      "   *Update: 1.9 (U: 1.5, FU: 0.3, LU: 0.1, MU: )",
      "   *IMGUI: 0.2 ",
      "   *Physics: 0.4 ",
      "   *UNEXPLAINED: 2.5 ",
      "*Gfx: NA",
      "*Gfx2: NA",
      "GPU Frame: NA",
      "CPU Frame: 7.0 ms (143 fps) ",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), expected);
}

TEST_F(FPSDisplayTest, F3ShowsAndHides) {
  StartOverlay();
  auto& platform = static_cast<engine::HeadlessPlatform&>(engine_->platform());
  EXPECT_TRUE(overlay->Visible);
  platform.KeyNextFrame(engine::Key::F3);
  engine_->Step();
  EXPECT_FALSE(overlay->Visible);
  platform.KeyNextFrame(engine::Key::F3);
  engine_->Step();
  EXPECT_TRUE(overlay->Visible);
}
