#pragma once
// SIGINT and SIGTERM as a request to close the application: the handler
// only notes the signal, and the engine turns it into a close request at the
// start of the next frame (Engine::RequestClose), so the game quits the way
// it does when the window is closed. A second signal ends the process at once.
namespace zembra::engine {

class QuitSignals {
 public:
  // Installs the handlers (idempotent).
  static void Install();
  // True once, for the first signal received since the last call.
  static bool TakePending();
};

}  // namespace zembra::engine
