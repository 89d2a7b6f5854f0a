#pragma once
// The three process-wide gameplay flags that decide what a tap does:
// pending (a round waits for its first tap), active (a brick is being placed)
// and ended (the tower fell; the next tap restarts). All false until the
// first round is ready. One instance for the whole process; it survives
// scene loads. Main thread only.
namespace zembra {

class GameCommon {
 public:
  // The process's instance. Replaceable (tests), never null.
  static GameCommon*& Instance() {
    static GameCommon shared;
    static GameCommon* current = &shared;
    return current;
  }

  bool GameplayActive = false;
  bool GameplayEnded = false;
  bool GameplayPending = false;

  void StartGameplay() {
    GameplayActive = true;
    GameplayEnded = false;
    GameplayPending = false;
  }
  void StopGameplay() {
    GameplayActive = false;
    GameplayEnded = true;
    GameplayPending = false;
  }
  void ResetGameplay() {
    GameplayActive = false;
    GameplayEnded = false;
    GameplayPending = true;
  }
};

}  // namespace zembra
