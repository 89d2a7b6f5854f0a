#pragma once
// Counts frames over fixed periods of unscaled real time and offers the last
// period's frame rate, which the beacon sender attaches to every beacon.
// One instance lives on the library's root object for the whole run.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "zembralib/engine/core/Component.h"

namespace zembra {

class FPSCounter : public engine::Component {
 public:
  float FpsMeasurePeriodSeconds = 5.0f;
  std::int32_t CurrentFps = -1;  // -1 until the first period completes

  // The live counter, or nullptr (none made, or its object destroyed).
  static FPSCounter* instance();

  // {"fps_avg": CurrentFps, "fps_duration": FpsMeasurePeriodSeconds}, or
  // null before the first period has completed. Main thread.
  nlohmann::ordered_json GetData() const;
  // The live counter's last completed period, for any thread: false while
  // there is none (no counter, or no period completed yet).
  static bool Published(std::int32_t& fps, float& periodSeconds);

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

 private:
  std::int32_t fpsAccumulator = 0;
  float fpsNextPeriod = 0.0f;
};

}  // namespace zembra
