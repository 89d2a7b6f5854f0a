#pragma once
// The configuration record for game tests: the library started once per test
// process the way the game starts it, from the shipped default document, with
// the configuration endpoint on a loopback port where nothing listens (the
// remote attempt fails at once and the defaults stay). Tests then set the
// fields they need on the live record.
#include "game/Config.h"
#include "game/RC.h"
#include "game/Zembralib.h"

namespace gametest {

inline Config& EnsureTestConfig() {
  static const bool started = [] {
    Zembralib::SetConfigEndpoint("http://127.0.0.1:9");
    Zembralib::Init();
    return true;
  }();
  (void)started;
  return RC::conf();
}

}  // namespace gametest
