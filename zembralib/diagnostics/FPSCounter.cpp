#include "zembralib/diagnostics/FPSCounter.h"

#include "engine/core/GameObject.h"
#include "engine/core/Handle.h"
#include "engine/core/Time.h"

namespace zembra {

namespace {

// The main thread's counter; a weak handle, so a destroyed one reads as absent.
engine::Handle<FPSCounter>& Instance() {
  static engine::Handle<FPSCounter> instance;
  return instance;
}

}  // namespace

FPSCounter* FPSCounter::instance() { return Instance().get(); }

void FPSCounter::Awake() {
  FPSCounter* existing = Instance().get();
  if (existing != nullptr && existing != this) {
    // One counter per run: a second copy removes its own object.
    engine::Destroy(gameObject());
    return;
  }
  Instance() = handle<FPSCounter>();
  if (gameObject().transform().parent() == nullptr) engine::DontDestroyOnLoad(gameObject());
}

void FPSCounter::OnDestroy() {
  if (Instance().get() == this) Instance() = {};
}

// Real time since start-up: it does not stop when game time is scaled, and
// a long suspension shows as overdue periods rather than being clamped away.
namespace {
float Now() { return static_cast<float>(engine::Time::realtimeSinceStartup()); }
}  // namespace

void FPSCounter::Start() { fpsNextPeriod = Now() + FpsMeasurePeriodSeconds; }

void FPSCounter::Update() {
  fpsAccumulator += 1;
  if (Now() > fpsNextPeriod) {
    CurrentFps = static_cast<std::int32_t>(static_cast<float>(fpsAccumulator) / FpsMeasurePeriodSeconds);
    fpsAccumulator = 0;
    fpsNextPeriod += FpsMeasurePeriodSeconds;
  }
}

nlohmann::ordered_json FPSCounter::GetData() const {
  if (CurrentFps == -1) return nullptr;
  nlohmann::ordered_json data = nlohmann::ordered_json::object();
  data["fps_avg"] = CurrentFps;
  data["fps_duration"] = FpsMeasurePeriodSeconds;
  return data;
}

}  // namespace zembra
