// Frame time and draw calls of the game's heaviest scene under Mesa's software
// GL, and start-up time to the first presented frame.
//   BM_TowerFrame/<bricks>/<closeUp>/<samples>: one whole engine frame
//     (update, render, present, with glFinish so the software rasteriser's
//     work is counted), with 4x multisampling and without (1 sample).
//   BM_StartupToFirstFrame: process start to the first presented frame of
//     brimple itself (its debug line "First frame presented", written right
//     after the first swap), with a fresh data folder each time.
// A window needs a display: DISPLAY if set, else a private Xvfb, else SDL's
// offscreen (EGL) driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TowerScene.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/platform/sdl/SdlPlatform.h"
#include "zembralib/engine/render/GlApi.h"
#include "zembralib/engine/render/GlRenderer.h"
#include "zembralib/engine/render/RenderStats.h"
#include "tests/support/XvfbServer.h"
#include "zembralib/engine/EngineAlias.h"

extern char** environ;

namespace {

std::unique_ptr<engine::Engine> MakeWindowEngine() {
  rendertest::EnsureBenchDisplay();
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
  auto* renderer = e->GetSystem<engine::GlRenderer>();
  renderer->SetMultisampling(static_cast<int>(state.range(2)));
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
  state.counters["samples"] = renderer->multisampling();
  state.SetLabel(std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "x11");
}
BENCHMARK(BM_TowerFrame)
    ->Args({2000, 0, 4})
    ->Args({2000, 0, 1})
    ->Args({2000, 1, 4})
    ->Args({2000, 1, 1})
    ->Args({200, 1, 4})
    ->Unit(benchmark::kMillisecond);

void BM_StartupToFirstFrame(benchmark::State& state) {
  rendertest::EnsureBenchDisplay();
  const std::string dataDir = std::filesystem::temp_directory_path() / ("brimple-startup-bench-" + std::to_string(getpid()));
  for (auto _ : state) {
    std::filesystem::remove_all(dataDir);
    // brimple's stderr comes back through the pipe; its stdout is dropped.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {BRIMPLE_EXE,      "--seconds",   "0.2",       "--data-dir", dataDir,
                                     "--log-level",    "debug",       "--config-url", "",
                                     "--logging-url",  "",            "--geo-url",    ""};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, BRIMPLE_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
      close(pipeFds[0]);
      state.SkipWithError("cannot start brimple");
      return;
    }
    // Reads stderr until the first-frame line (or the end of the output).
    std::string seen;
    bool presented = false;
    auto firstFrame = start;
    char buffer[4096];
    for (ssize_t n; !presented && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, static_cast<std::size_t>(n));
      if (seen.find("First frame presented") != std::string::npos) {
        presented = true;
        firstFrame = std::chrono::steady_clock::now();
      }
    }
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!presented) {
      state.SkipWithError("brimple did not present a frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(firstFrame - start).count());
  }
  std::filesystem::remove_all(dataDir);
}
BENCHMARK(BM_StartupToFirstFrame)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rendertest::ReleaseBenchDisplay();
  return 0;
}
