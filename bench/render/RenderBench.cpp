// Frame time and draw calls of the game's heaviest scene under Mesa's software
// GL, and start-up time to the first presented frame.
//   BM_TowerFrame/<bricks>/<closeUp>: one whole engine frame (update, render,
//     present, with glFinish so the software rasteriser's work is counted).
//   BM_HeadlessTowerFrame: the same scene headless (no renderer: no cost).
//   BM_StartupToFirstFrame: process start to first presented frame, of a
//     small program that opens the SDL platform and renderer.
// A window needs a display: DISPLAY if set, else a private Xvfb, else SDL's
// offscreen (EGL) driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "TowerScene.h"
#include "engine/core/Engine.h"
#include "engine/platform/headless/HeadlessPlatform.h"
#include "engine/platform/sdl/SdlPlatform.h"
#include "engine/render/GlApi.h"
#include "engine/render/RenderStats.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

namespace {

std::unique_ptr<rendertest::XvfbServer> g_xvfb;

void EnsureDisplay() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::getenv("DISPLAY")) return;
  try {
    g_xvfb = std::make_unique<rendertest::XvfbServer>();
  } catch (const std::exception&) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
  }
}

std::unique_ptr<engine::Engine> MakeWindowEngine() {
  EnsureDisplay();
  engine::SdlPlatformOptions options;
  options.width = 540;
  options.height = 960;
  options.vsync = false;
  auto e = std::make_unique<engine::Engine>(std::make_unique<engine::SdlPlatform>(options));
  e->targetFrameRate = 100000;  // no pacing: measure the frame itself
  e->Start();
  return e;
}

void BM_TowerFrame(benchmark::State& state) {
  auto e = MakeWindowEngine();
  renderbench::BuildTower(static_cast<int>(state.range(0)), state.range(1) != 0, 300);
  e->RunFrames(5);  // shaders compiled, meshes and textures uploaded
  double renderCpuMs = 0;
  for (auto _ : state) {
    e->Step();
    glFinish();
    renderCpuMs += engine::RenderStats::lastFrame().cpuMs;
  }
  const auto& stats = engine::RenderStats::lastFrame();
  state.counters["draw_calls"] = stats.drawCalls;
  state.counters["mesh_renderers"] = stats.meshRenderers;
  state.counters["sprites"] = stats.sprites;
  state.counters["render_cpu_ms"] = renderCpuMs / static_cast<double>(state.iterations());
  state.SetLabel(std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "x11");
}
BENCHMARK(BM_TowerFrame)->Args({2000, 0})->Args({2000, 1})->Args({200, 1})->Unit(benchmark::kMillisecond);

void BM_HeadlessTowerFrame(benchmark::State& state) {
  engine::Engine e(std::make_unique<engine::HeadlessPlatform>());
  e.Start();
  renderbench::BuildTower(2000, false, 300);
  e.RunFrames(5);
  for (auto _ : state) e.Step();
}
BENCHMARK(BM_HeadlessTowerFrame)->Unit(benchmark::kMillisecond);

void BM_StartupToFirstFrame(benchmark::State& state) {
  EnsureDisplay();
  for (auto _ : state) {
    // The probe reports on its descriptor 3. Both ends live above 3 and close
    // on exec, so that the dup2 onto 3 is the only descriptor the probe gets.
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    int pipeFds[2] = {fcntl(raw[0], F_DUPFD_CLOEXEC, 10), fcntl(raw[1], F_DUPFD_CLOEXEC, 10)};
    close(raw[0]);
    close(raw[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    char* argv[] = {const_cast<char*>(BRIMPLE_STARTUP_PROBE), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, BRIMPLE_STARTUP_PROBE, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
      close(pipeFds[0]);
      state.SkipWithError("cannot start the probe");
      return;
    }
    char byte = 0;
    const bool presented = read(pipeFds[0], &byte, 1) == 1;
    const auto firstFrame = std::chrono::steady_clock::now();
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!presented) {
      state.SkipWithError("the probe did not present a frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(firstFrame - start).count());
  }
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_xvfb.reset();
  return 0;
}
