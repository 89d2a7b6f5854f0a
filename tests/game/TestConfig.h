#pragma once
// The configuration record for game tests: the library started once per test
// process the way the game starts it, from the shipped default document, with
// the configuration endpoint on a loopback port where nothing listens. The
// remote attempt is waited for, so nothing changes the record afterwards;
// tests then set the fields they need on the live record.
#include <chrono>
#include <thread>

#include "zembralib/engine/tasks/MainThread.h"
#include "game/Config.h"
#include "game/RC.h"
#include "game/Zembralib.h"
#include "zembralib/remoteconfig/RemoteConfig.h"
#include "zembralib/engine/EngineAlias.h"

namespace gametest {

inline Config& EnsureTestConfig() {
  static const bool started = [] {
    // Every endpoint off: a test reaches no port it did not open.
    Zembralib::SetConfigEndpoint("");
    Zembralib::SetLoggingEndpoint("");
    Zembralib::SetGeoEndpoint("");
    Zembralib::Init();
    // The attempt may finish through the main-thread queue: keep it moving.
    const auto attempt = Zembralib::RemoteConfig()->RemoteAttemptTask();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!attempt.IsCompleted() && std::chrono::steady_clock::now() < deadline) {
      engine::MainThread::RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine::MainThread::RunPending();
    return true;
  }();
  (void)started;
  return RC::conf();
}

}  // namespace gametest
