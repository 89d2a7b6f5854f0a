// Frame time and draw calls of the game's heaviest scene under Mesa's software
// GL, and start-up time to the first presented frame.
//   BM_TowerFrame/<bricks>/<closeUp>/<samples>: one whole engine frame
//     (update, render, present, with glFinish so the software rasteriser's
//     work is counted), with 4x multisampling and without (1 sample).
//   BM_StartupToFirstFrame: process start to the first presented frame of
//     brimple itself (its debug line "First frame presented", written right
//     after the first swap), with a fresh data folder each time.
//   BM_TwoRoundsInAWindow: brimple in a window playing two rounds with the
//     auto-player and the restart between them, from its --frame-log: each
//     frame's work (the frame without its wait for the frame rate) after the
//     first second (start-up: shaders, the first text), as its median, p99
//     and worst, and the frames over 20 ms (meant to stay at 0 on an idle
//     machine: a long frame of our own work comes back in every run).
// A window needs a display: DISPLAY if set, else a private Xvfb, else SDL's
// offscreen (EGL) driver.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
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

// Each frame's work in ms (frame_ms - wait_ms) after the first second, from
// a frame log; empty when it cannot be read.
std::vector<double> FrameWork(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string line;
  std::vector<double> work;
  if (!std::getline(in, line)) return work;  // the header
  while (std::getline(in, line)) {
    std::vector<double> fields;
    std::istringstream s(line);
    for (std::string field; std::getline(s, field, ',');) fields.push_back(std::stod(field));
    if (fields.size() != 7) return {};
    if (fields[0] >= 1000.0) work.push_back(fields[1] - fields[6]);
  }
  return work;
}

void BM_TwoRoundsInAWindow(benchmark::State& state) {
  rendertest::EnsureBenchDisplay();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("brimple-window-bench-" + std::to_string(getpid()));
  std::vector<double> all;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Mesa's software rasteriser on two threads, as on a two-core CI machine.
    const std::string command = "LP_NUM_THREADS=2 " + std::string(BRIMPLE_EXE) +
                                " --autoplay --autoplay-spread 0.8 --rounds 2 --seed 3 --data-dir " +
                                (dir / "data").string() + " --frame-log " + (dir / "frames.csv").string() +
                                " --config-url '' --logging-url '' --geo-url '' --log-level error >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("brimple failed");
      break;
    }
    const std::vector<double> work = FrameWork(dir / "frames.csv");
    if (work.empty()) {
      state.SkipWithError("no frame log");
      break;
    }
    all.insert(all.end(), work.begin(), work.end());
  }
  std::filesystem::remove_all(dir);
  if (all.empty()) return;
  std::sort(all.begin(), all.end());
  const auto at = [&](double q) { return all[static_cast<std::size_t>(q * static_cast<double>(all.size() - 1))]; };
  state.counters["frames"] = static_cast<double>(all.size()) / static_cast<double>(state.iterations());
  state.counters["work_p50_ms"] = at(0.5);
  state.counters["work_p99_ms"] = at(0.99);
  state.counters["work_max_ms"] = all.back();
  state.counters["over_20ms"] =
      static_cast<double>(all.end() - std::upper_bound(all.begin(), all.end(), 20.0)) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TwoRoundsInAWindow)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rendertest::ReleaseBenchDisplay();
  return 0;
}
