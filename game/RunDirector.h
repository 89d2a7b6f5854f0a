#pragma once
// Drives an unattended run of the game: taps to start each round and to
// restart after a fall, after a short pause as a player would (the debug
// auto-player places the bricks), reports every lost round, and quits after
// a number of lost rounds or seconds of game time.
//
// Taps go through the engine's input as a Space key press, so they take the
// same path, and the same input pauses, as a player's.
#include <cstdint>
#include <functional>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Handle.h"
#include "game/StackGame.h"
#include "zembralib/engine/EngineAlias.h"

class RunDirector : public engine::Component {
 public:
  enum class Phase { Idle, Pending, Active, Ended };

  // Tap to start and to restart rounds.
  bool tapForPlayer = false;
  // Seconds a ready round waits before the start tap.
  float startPause = 0.6f;
  // Seconds after a fall before the restart tap (the tower has toppled by then).
  float restartPause = 1.4f;
  // Quit after this many lost rounds (0: no limit).
  int roundsToPlay = 0;
  // Quit after this much game time (0: no limit).
  double secondsToRun = 0.0;
  // Quit, with a warning saying so, when the round in play passes this many
  // placements (0: no limit).
  int placementLimit = 0;
  // Every lost round, as it is lost.
  std::function<void(const StackGame::RoundSummary&)> onRoundLost;
  // How the run ends (default: the application quits).
  std::function<void()> quit;

  int roundsLost() const { return roundsLost_; }

  // Before the controller reads its input.
  int ExecutionOrder() const override { return -50; }
  void Start() override;
  void Update() override;

 private:
  Phase CurrentPhase() const;
  void Tap();
  void Finish();

  engine::Handle<StackGame> game_;
  Phase phase_ = Phase::Idle;
  float phaseSince_ = 0.0f;
  bool tappedThisPhase_ = false;
  bool keyHeld_ = false;
  bool finished_ = false;
  int roundsLost_ = 0;
};
