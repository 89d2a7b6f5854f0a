#pragma once
// GPU timings of the renderer's frames through GL timer queries, where the
// driver has them: how long the GPU worked on a frame, and how long it sat
// idle before the next frame's first command arrived (the graphics side
// waiting for the main thread). Results are read a frame or two later without
// stalling; until then, and on drivers without timer queries, they are unknown.
// Needs the renderer's GL context current.
#include <cstdint>
#include <optional>

namespace zembra::engine {

struct GpuFrameTimes {
  bool supported = false;              // the driver has timer queries
  std::optional<double> frameMs;       // the newest measured frame's GPU time
  std::optional<double> idleBeforeMs;  // the GPU's idle time before that frame
  long measuredFrames = 0;
};

class GpuFrameTimer {
 public:
  GpuFrameTimer() = default;
  ~GpuFrameTimer();
  GpuFrameTimer(const GpuFrameTimer&) = delete;
  GpuFrameTimer& operator=(const GpuFrameTimer&) = delete;

  // Around the frame's GL work: before its first command, after its last.
  void BeginFrame();
  void EndFrame();

  const GpuFrameTimes& latest() const { return latest_; }

 private:
  struct Slot {
    unsigned elapsed = 0, begin = 0, end = 0;
    bool pending = false;
  };
  static constexpr int kSlots = 4;
  void Collect();

  Slot slots_[kSlots];
  int next_ = 0;
  bool open_ = false;
  bool checked_ = false;
  std::optional<std::uint64_t> lastEnd_;
  GpuFrameTimes latest_;
};

}  // namespace zembra::engine
