// brimple itself in a window under Xvfb, with --frame-log: two rounds with
// the auto-player and the restart between them. After the first second (start-
// up: shaders, the first text) no frame may take over 20 ms on this machine.
// A frame counts without the wait for the frame rate: how late the system
// wakes the program from that sleep is the machine's load, not the frame's
// work (the run's whole-frame distribution is the benchmark's to report).
// Mesa's software rasteriser runs on two threads, as on a two-core CI
// machine: with one thread per core of a big shared machine a frame waits
// for whichever of them the other programs there hold up.
// A run with a long frame is repeated, up to three runs in all: a frame that
// our own work makes long (a shader built late, a hitch at the restart, a
// slow draw) comes back in every run, while other programs that take the
// cores for a moment (a compiler beside the tests) seldom hit all three.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine_render/WindowTestSupport.h"
#include "tests/support/TempDir.h"

// The program's Xvfb server is registered in GameScreenshotTest.cpp.

namespace {

struct Frame {
  double start, frame, update, physics, render, swap, wait;
};

// One run of the game with the frame log; the checks on the log as a whole
// are failures of the test, long frames are returned for the caller to judge.
struct LongFrames {
  int over = 0;       // frames over 20 ms after the first second
  std::string worst;  // the first of them, for the message
};

void RunTwoRounds(LongFrames& run) {
  testsupport::TempDir dir;
  const std::string log = (dir / "frames.csv").string();
  const std::string command = "LP_NUM_THREADS=2 " + std::string(BRIMPLE_EXE) + " --autoplay --autoplay-spread 0.8 --rounds 2 --seed 3" +
                              " --data-dir " + (dir / "data").string() + " --frame-log " + log +
                              " --config-url '' --logging-url '' --geo-url '' --log-level error 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("{\"round\":2,"), std::string::npos) << out;

  std::ifstream in(log);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "start_ms,frame_ms,update_ms,physics_ms,render_ms,swap_ms,wait_ms");
  std::vector<Frame> frames;
  while (std::getline(in, line)) {
    Frame f{};
    char c[6];
    std::istringstream s(line);
    ASSERT_TRUE(s >> f.start >> c[0] >> f.frame >> c[1] >> f.update >> c[2] >> f.physics >> c[3] >> f.render >> c[4] >>
                f.swap >> c[5] >> f.wait)
        << line;
    frames.push_back(f);
  }
  ASSERT_GT(frames.size(), 300u);  // two rounds take some seconds at 60 frames a second
  int drawn = 0;
  for (const Frame& f : frames) drawn += f.render > 0.0 ? 1 : 0;
  EXPECT_GT(drawn, static_cast<int>(frames.size()) / 2) << "a window run draws its frames";
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].start, frames[i - 1].start);

  for (const Frame& f : frames) {
    if (f.start < 1000.0 || f.frame - f.wait <= 20.0) continue;
    ++run.over;
    if (run.worst.size() < 600)
      run.worst += "\n  at " + std::to_string(f.start) + " ms: " + std::to_string(f.frame - f.wait) + " ms (update " +
                   std::to_string(f.update) + ", physics " + std::to_string(f.physics) + ", render " +
                   std::to_string(f.render) + ", swap " + std::to_string(f.swap) + ")";
  }
}

TEST(FrameLogWindow, TwoRoundsAndARestartStayUnder20MsAFrame) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready());
  constexpr int kRuns = 3;
  std::string report;
  for (int attempt = 1; attempt <= kRuns; ++attempt) {
    LongFrames run;
    RunTwoRounds(run);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    if (run.over == 0) return;
    report += "\nrun " + std::to_string(attempt) + ": " + std::to_string(run.over) + " frames" + run.worst;
  }
  ADD_FAILURE() << "frames over 20 ms after the first second, in each of " << kRuns << " runs:" << report;
}

}  // namespace
