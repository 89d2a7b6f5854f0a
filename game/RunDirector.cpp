/*
 * Plays rounds without a person and ends the run when a limit is reached. Start hooks the game's
 * RoundLost callback to count losses, while Update checks the time and placement limits and then
 * taps Space once in each pending or ended phase, after a pause. Whichever limit is met first goes
 * through Finish, which acts only once.
 */
#include "game/RunDirector.h"

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Time.h"
#include "game/SceneQuery.h"
#include "zembralib/core/GameCommon.h"
#include "zembralib/engine/EngineAlias.h"

void RunDirector::Start() {
  if (StackGame* game = FindFirstInScenes<StackGame>()) {
    game_ = game->handle<StackGame>();
    // The callback captures a handle rather than this, so a loss reported after the director is
    // gone does nothing.
    engine::Handle<RunDirector> self = handle<RunDirector>();
    game->RoundLost = [self](const StackGame::RoundSummary& summary) {
      RunDirector* director = self.get();
      if (director == nullptr) return;
      director->roundsLost_ += 1;
      // Reported before the count is tested, so the summary of the final round is delivered before
      // the run ends.
      if (director->onRoundLost) director->onRoundLost(summary);
      if (director->roundsToPlay > 0 && director->roundsLost_ >= director->roundsToPlay) director->Finish();
    };
  }
  phaseSince_ = engine::Time::time();
}

RunDirector::Phase RunDirector::CurrentPhase() const {
  const zembra::GameCommon* flags = zembra::GameCommon::Instance();
  // The order decides when several flags are set: pending wins over active, and active over ended.
  if (flags->GameplayPending) return Phase::Pending;
  if (flags->GameplayActive) return Phase::Active;
  if (flags->GameplayEnded) return Phase::Ended;
  return Phase::Idle;
}

void RunDirector::Tap() {
  engine::Input& input = engine::Engine::Current().input();
  input.PressKey(engine::Key::Space);
  // Remembered so that the next Update releases the key.
  keyHeld_ = true;
}

void RunDirector::Finish() {
  if (finished_) return;
  finished_ = true;
  if (quit) {
    quit();
  } else {
    engine::Application::Quit();
  }
}

void RunDirector::Update() {
  // Done ahead of the finished_ return below, so a key still held when the run finishes is
  // released too.
  if (keyHeld_) {
    engine::Engine::Current().input().ReleaseKey(engine::Key::Space);
    keyHeld_ = false;
  }
  const float now = engine::Time::time();
  // Compared with engine time itself, not with the time since Start.
  if (secondsToRun > 0.0 && now >= secondsToRun) Finish();
  if (placementLimit > 0 && !finished_) {
    const StackGame* game = game_.get();
    const LevelState* round = game ? game->ls.get() : nullptr;
    // The base brick is no placement.
    const auto placed = round ? static_cast<int>(round->bricksData.size()) - 1 : 0;
    // With a limit of 50, a list of 51 records is 50 placements and plays on; 52 records end the
    // run.
    if (round && !round->isGameOver && placed > placementLimit) {
      engine::Log::Warning("Round " + std::to_string(game->level_num) + " passed " + std::to_string(placementLimit) +
                           " placements without being lost; ending the run after " + std::to_string(roundsLost_) +
                           " lost round(s) (use --seconds to play long towers)");
      Finish();
    }
  }
  if (finished_ || !tapForPlayer) return;

  const Phase phase = CurrentPhase();
  // A new phase restarts the pause and allows one more tap.
  if (phase != phase_) {
    phase_ = phase;
    phaseSince_ = now;
    tappedThisPhase_ = false;
  }
  if (tappedThisPhase_) return;
  StackGame* game = game_.get();
  // Taps are dropped until the controller's input pause has passed, so wait
  // for it as a player would.
  const bool inputOpen = game == nullptr || now > game->nextAllowedInput;
  if (phase == Phase::Pending && now - phaseSince_ >= startPause && inputOpen) {
    Tap();
    tappedThisPhase_ = true;
  } else if (phase == Phase::Ended && now - phaseSince_ >= restartPause && inputOpen) {
    Tap();
    tappedThisPhase_ = true;
  }
}
