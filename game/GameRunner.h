#pragma once
// The game's entry point for the executable: starts the library before the
// first scene, loads the game scene and runs the engine until the player (or
// an unattended run) quits. Each lost round of an --autoplay run, and of any
// run with a round or time limit, prints one JSON line to stdout:
//   {"round":N,"score":S,"bricks":B,"perfects":P}
// A headless run must end by itself: without --rounds or --seconds it ends
// after 3 lost rounds with the auto-player, or after 10 s of game time without;
// with --rounds alone, also when a round passes kRoundPlacementLimit placements.
// Window mode with a screenshot asked for exits 1 when it was not written.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zembralib/engine/core/Platform.h"
#include "game/StackGame.h"
#include "zembralib/engine/EngineAlias.h"

struct GameRunOptions {
  bool headless = false;
  // The debug auto-player places the bricks; the runner taps to start and restart.
  bool autoplay = false;
  // The auto-player's target half-width (default with --autoplay: kDefaultAutoplaySpread).
  std::optional<float> autoplaySpread;
  // Quit after N lost rounds / S seconds of game time.
  std::optional<int> rounds;
  std::optional<double> seconds;
  // Seeds the shared random source (after the library's start-up, so a run
  // plays the same whatever the library drew).
  std::optional<std::uint64_t> seed;
  // Window mode: a PNG of the last frame, written at quit.
  std::string screenshot;
  bool fpsOverlay = false;
  // A CSV file of per-frame timings (engine::FrameLog); empty for none.
  std::string frameLog;

  // Wide enough that rounds end within a few dozen bricks.
  static constexpr float kDefaultAutoplaySpread = 0.5f;
  // A headless auto-play run with a round limit and no time limit also ends
  // when one round passes this many placements: at a small spread the
  // auto-player hardly ever misses, and the run would never end.
  static constexpr int kRoundPlacementLimit = 2000;
};

// One report line (no newline).
std::string RoundSummaryJson(const StackGame::RoundSummary& summary);

// Runs the game on the platform; returns the process exit code.
int RunGame(const GameRunOptions& options, std::unique_ptr<engine::Platform> platform);
