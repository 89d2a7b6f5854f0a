// What an install costs and whether it runs as fast as the build folder.
//   BM_InstalledSizes: the bytes each component installs (game, devserver,
//     sdk) and, when a packaging build has made them (make package, or the
//     package test's build/package-build), each .deb's size. One pass.
//   BM_StartupToFirstFrame/installed_vs_build: process start to the first
//     presented frame ("First frame presented", written right after the
//     first swap) of the installed game and of the build folder's, one
//     after the other in each iteration (each first every other time), so
//     the machine's load falls on both alike; the counters give each mean
//     and their difference.
//   BM_ExampleBuild: examples/hello-zembralib configured and built from
//     scratch against the installed SDK.
//   BM_UmbrellaHeader: one translation unit of `#include "zembralib/Zembralib.h"`
//     compiled (-fsyntax-only, -std=c++20) against the installed SDK; the
//     counters give its preprocessed lines, the lines nlohmann/json.hpp alone
//     preprocesses to, and how many glm headers and whether <regex> it takes in.
// The install is made once, into a temporary prefix, from this build.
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
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/XvfbServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path& Root() {
  static const fs::path root = fs::temp_directory_path() / ("brimple-packaging-bench-" + std::to_string(getpid()));
  return root;
}

// Installs one component (or all, for "") of this build into its own prefix
// once; false when the install failed.
std::optional<fs::path> Installed(const std::string& component) {
  static std::map<std::string, std::optional<fs::path>> done;
  if (auto it = done.find(component); it != done.end()) return it->second;
  const fs::path prefix = Root() / ("prefix-" + (component.empty() ? std::string("all") : component));
  std::string command = std::string(CMAKE_COMMAND) + " --install '" BRIMPLE_BUILD_DIR "' --prefix '" + prefix.string() + "'";
  if (!component.empty()) command += " --component " + component;
  command += " >/dev/null 2>&1";
  return done[component] = std::system(command.c_str()) == 0 ? std::optional(prefix) : std::nullopt;
}

std::uintmax_t TreeBytes(const fs::path& root) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.is_symlink()) bytes += entry.file_size();
  }
  return bytes;
}

void BM_InstalledSizes(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* component : {"game", "devserver", "sdk"}) {
      const auto prefix = Installed(component);
      if (!prefix) {
        state.SkipWithError("cmake --install failed");
        return;
      }
      state.counters[std::string(component) + "_installed_KiB"] = static_cast<double>(TreeBytes(*prefix)) / 1024.0;
    }
    for (const fs::path& folder : {fs::path(BRIMPLE_SOURCE_TREE) / "build-package/debs",
                                  fs::path(BRIMPLE_BUILD_DIR) / "package-build/debs"}) {
      std::error_code ec;
      bool any = false;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".deb") continue;
        const std::string name = entry.path().filename().string();
        state.counters[name.substr(0, name.find('_')) + "_deb_KiB"] = static_cast<double>(entry.file_size()) / 1024.0;
        any = true;
      }
      if (any) {
        state.SetLabel("packages from " + folder.string());
        break;
      }
    }
  }
}
BENCHMARK(BM_InstalledSizes)->Iterations(1);

// Seconds from starting `program` to its first presented frame; nullopt
// when it presented none.
std::optional<double> StartupToFirstFrame(const std::string& program, const fs::path& dataDir) {
  fs::remove_all(dataDir);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {program,       "--seconds",     "0.2",         "--data-dir", dataDir.string(),
                                   "--log-level", "debug",         "--config-url", "",          "--logging-url",
                                   "",            "--geo-url",     ""};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  std::string seen;
  std::optional<double> firstFrame;
  char buffer[4096];
  for (ssize_t n; !firstFrame && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("First frame presented") != std::string::npos)
      firstFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return firstFrame;
}

void BM_StartupToFirstFrame(benchmark::State& state) {
  rendertest::EnsureBenchDisplay();
  const auto prefix = Installed("game");
  if (!prefix) {
    state.SkipWithError("cmake --install failed");
    return;
  }
  const std::string installed = (*prefix / "bin/brimple").string();
  double buildTotal = 0, installedTotal = 0;
  bool buildFirst = true;
  for (auto _ : state) {
    // Each goes first every other time, so neither gains from the other's warm caches.
    std::optional<double> fromBuild, fromInstall;
    if (buildFirst) fromBuild = StartupToFirstFrame(BRIMPLE_EXE, Root() / "data-build");
    fromInstall = StartupToFirstFrame(installed, Root() / "data-installed");
    if (!buildFirst) fromBuild = StartupToFirstFrame(BRIMPLE_EXE, Root() / "data-build");
    buildFirst = !buildFirst;
    if (!fromBuild || !fromInstall) {
      state.SkipWithError("brimple did not present a frame");
      return;
    }
    buildTotal += *fromBuild;
    installedTotal += *fromInstall;
    state.SetIterationTime(*fromInstall);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = buildTotal / n * 1000.0;
  state.counters["installed_ms"] = installedTotal / n * 1000.0;
  state.counters["installed_minus_build_ms"] = (installedTotal - buildTotal) / n * 1000.0;
}
BENCHMARK(BM_StartupToFirstFrame)
    ->Name("BM_StartupToFirstFrame/installed_vs_build")
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

void BM_ExampleBuild(benchmark::State& state) {
  const auto prefix = Installed("sdk");
  if (!prefix) {
    state.SkipWithError("cmake --install failed");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    const fs::path build = Root() / ("example-" + std::to_string(round++));
    const std::string command = std::string(CMAKE_COMMAND) + " -S '" BRIMPLE_SOURCE_TREE "/examples/hello-zembralib' -B '" +
                                build.string() + "' -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH='" +
                                prefix->string() + "' >/dev/null 2>&1 && " + CMAKE_COMMAND + " --build '" +
                                build.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the example did not build against the installed SDK");
      return;
    }
    state.PauseTiming();
    fs::remove_all(build);
    state.ResumeTiming();
  }
}
// The standard output of `command` (run by the shell).
std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  return text;
}

double Number(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

void BM_UmbrellaHeader(benchmark::State& state) {
  const auto prefix = Installed("sdk");
  if (!prefix) {
    state.SkipWithError("cmake --install failed");
    return;
  }
  const fs::path unit = Root() / "umbrella.cpp";
  std::FILE* out = std::fopen(unit.c_str(), "w");
  std::fputs("#include \"zembralib/Zembralib.h\"\n", out);
  std::fclose(out);
  const std::string compile = "c++ -std=c++20 -I'" + (*prefix / "include").string() + "' '" + unit.string() + "'";
  for (auto _ : state) {
    if (std::system((compile + " -fsyntax-only").c_str()) != 0) {
      state.SkipWithError("the umbrella header does not compile");
      return;
    }
  }
  state.counters["lines"] = Number(Output(compile + " -E | wc -l"));
  state.counters["json_hpp_lines"] = Number(Output("echo '#include <nlohmann/json.hpp>' | c++ -std=c++20 -x c++ -E - | wc -l"));
  state.counters["glm_headers"] = Number(Output(compile + " -fsyntax-only -H 2>&1 | grep -c '/glm/'"));
  state.counters["regex"] = Number(Output(compile + " -fsyntax-only -H 2>&1 | grep -c '/regex$'"));
}
BENCHMARK(BM_UmbrellaHeader)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ExampleBuild)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rendertest::ReleaseBenchDisplay();
  std::error_code ec;
  fs::remove_all(Root(), ec);
  return 0;
}
