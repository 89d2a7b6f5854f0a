// brimple itself in a window under Xvfb, with --frame-log: two rounds with
// the auto-player and the restart between them, every frame in the log,
// drawn, in order, and its stages within its whole. How long the frames take
// is the machine's load as much as our work: render_bench's
// BM_TwoRoundsInAWindow reports that.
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

TEST(FrameLogWindow, TwoRoundsAndARestartLogEveryFrameDrawnAndInOrder) {
  ASSERT_TRUE(rendertest::XvfbEnvironment::ready());
  testsupport::TempDir dir;
  const std::string log = (dir / "frames.csv").string();
  // Mesa's software rasteriser on two threads, as on a two-core CI machine,
  // not one a core of a big shared one.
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
  // Two rounds are some 8 s of game time, and no frame counts for more than
  // a third of a second of it, however slow the machine makes the frames.
  ASSERT_GE(frames.size(), 24u);
  int drawn = 0;
  for (const Frame& f : frames) drawn += f.render > 0.0 ? 1 : 0;
  EXPECT_GT(drawn, static_cast<int>(frames.size()) / 2) << "a window run draws its frames";
  for (std::size_t i = 1; i < frames.size(); ++i) EXPECT_GT(frames[i].start, frames[i - 1].start);
  // The stages are parts of the frame, each counted once (the log rounds
  // every figure to a thousandth).
  for (const Frame& f : frames) {
    EXPECT_LE(f.update + f.physics + f.render + f.swap + f.wait, f.frame + 0.005)
        << "at " << f.start << " ms: a stage counted twice";
  }
}

}  // namespace
