#pragma once
// The engine's figures for the frame statistics overlay. The markers map onto
// the stage timings the main loop measures (Engine::lastFrameTimings):
//   PlayerLoop   the whole frame, start to the next start (waiting included)
//   Wait         waiting for the target frame rate
//   FrameRender  drawing the scene and the overlays
//   Update / LateUpdate / FixedUpdate / Physics / Gui   their hooks' stages
//   Gfx          the buffer swap (window only)
//   Gfx2         the GPU idle before the frame's first command (GL timer
//                queries; only where the renderer runs)
// The frame timings: CPU = the frame without its wait, GPU = the renderer's
// timer query; the sync interval is the GL swap interval.
#include "zembralib/diagnostics/FrameStatsSource.h"

namespace zembra {

class EngineFrameStats : public FrameStatsSource {
 public:
  bool HasMarker(FrameMarker marker) const override;
  std::int64_t MarkerNanoseconds(FrameMarker marker) const override;
  bool HasGpuFrameTime() const override;
  void CaptureFrameTimings() override;
  int GetLatestTimings(int count, FrameTimingRecord* out) override;
  int TargetFrameRate() const override;
  void SetTargetFrameRate(int fps) override;
  int VSyncCount() const override;
  int VSyncsPerSecond() const override;

 private:
  FrameTimingRecord history_[2];
  int captured_ = 0;
};

}  // namespace zembra
