#include "zembralib/engine/core/QuitSignals.h"

#include <csignal>

namespace zembra::engine {

namespace {

volatile std::sig_atomic_t pending = 0;

// C linkage, as a signal handler has; static, so that its name stays inside
// this file and never meets a game's own.
extern "C" {
static void OnQuitSignal(int signal) {
  pending = 1;
  // The next one of this kind gets the default action: a player who presses
  // Ctrl-C twice is not kept waiting for the final flush.
  std::signal(signal, SIG_DFL);
}
}

}  // namespace

void QuitSignals::Install() {
  std::signal(SIGINT, OnQuitSignal);
  std::signal(SIGTERM, OnQuitSignal);
}

bool QuitSignals::TakePending() {
  if (pending == 0) return false;
  pending = 0;
  return true;
}

}  // namespace zembra::engine
