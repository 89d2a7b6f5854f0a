/*
 * Steps the current engine once; quit is checked before and after, so the pass that quits already
 * returns false.
 */
#include "zembralib/core/Pump.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/tasks/MainThread.h"

namespace zembra {

bool Pump() {
  if (!engine::Engine::HasCurrent()) {
    engine::MainThread::RunPending();
    return true;
  }
  engine::Engine& current = engine::Engine::Current();
  if (current.hasQuit()) return false;
  current.Step();
  return !current.hasQuit();
}

}  // namespace zembra
