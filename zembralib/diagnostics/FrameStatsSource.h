#pragma once
// What the frame statistics overlay reads from the engine: the time spent in
// each timing marker during the previous frame, the latest frame timings
// (CPU and GPU frame times, sync interval) and the frame-rate settings.
// EngineFrameStats is the engine's; tests give their own.
#include <cstdint>

namespace zembra {

// The overlay's ten roles.
enum class FrameMarker {
  Wait,         // waiting for the target frame rate
  PlayerLoop,   // the whole main loop
  Gfx,          // the main thread waiting for the frame to be presented
  Gfx2,         // the graphics side waiting for the next frame's commands
  Gui,          // the immediate-mode GUI pass
  FrameRender,  // rendering the frame
  Update,       // the per-frame update of all scripts
  LateUpdate,   // the late per-frame update
  FixedUpdate,  // the per-physics-step update
  Physics,      // the physics simulation step
  Count
};

struct FrameTimingRecord {
  double cpuFrameTime = 0.0;  // milliseconds
  double gpuFrameTime = 0.0;  // milliseconds
  std::uint32_t syncInterval = 0;
};

class FrameStatsSource {
 public:
  virtual ~FrameStatsSource() = default;

  // Whether the engine has this marker at all (asked once, at start).
  virtual bool HasMarker(FrameMarker marker) const = 0;
  // Nanoseconds spent inside the marker during the previous frame.
  virtual std::int64_t MarkerNanoseconds(FrameMarker marker) const = 0;

  // Whether the latest frame timings carry a measured GPU frame time.
  virtual bool HasGpuFrameTime() const = 0;
  // Asks the engine to capture this frame's timings.
  virtual void CaptureFrameTimings() = 0;
  // Fills up to `count` records, newest first; returns how many it filled.
  virtual int GetLatestTimings(int count, FrameTimingRecord* out) = 0;

  virtual int TargetFrameRate() const = 0;
  virtual void SetTargetFrameRate(int fps) = 0;
  // Swap interval in vertical syncs (0: not synced).
  virtual int VSyncCount() const = 0;
  // The display's refresh rate.
  virtual int VSyncsPerSecond() const = 0;
};

}  // namespace zembra
