#include "zembralib/diagnostics/FPSCounter.h"

#include <atomic>
#include <cstring>

#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/core/Handle.h"
#include "zembralib/engine/core/Time.h"

namespace zembra {

namespace {

// The main thread's counter; a weak handle, so a destroyed one reads as absent.
engine::Handle<FPSCounter>& Instance() {
  static engine::Handle<FPSCounter> instance;
  return instance;
}

// The last period of the live counter for other threads: the rate in the
// low 32 bits, the period's float bits in the high ones; -1 for none.
std::atomic<std::int64_t>& PublishedPeriod() {
  static std::atomic<std::int64_t> value{-1};
  return value;
}

void Publish(std::int32_t fps, float periodSeconds) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &periodSeconds, sizeof(bits));
  PublishedPeriod().store(fps < 0 ? -1
                                  : static_cast<std::int64_t>((static_cast<std::uint64_t>(bits) << 32) |
                                                              static_cast<std::uint32_t>(fps)),
                          std::memory_order_relaxed);
}

}  // namespace

FPSCounter* FPSCounter::instance() { return Instance().get(); }

bool FPSCounter::Published(std::int32_t& fps, float& periodSeconds) {
  const std::int64_t value = PublishedPeriod().load(std::memory_order_relaxed);
  if (value < 0) return false;
  fps = static_cast<std::int32_t>(static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  const auto bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32);
  std::memcpy(&periodSeconds, &bits, sizeof(bits));
  return true;
}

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
  if (Instance().get() == this) {
    Instance() = {};
    Publish(-1, 0.0f);
  }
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
    if (Instance().get() == this) Publish(CurrentFps, FpsMeasurePeriodSeconds);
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
