#pragma once
// The frame statistics overlay: a block of lines at the left edge that
// breaks down where each frame's time goes (frame and physics step, the main
// loop with its waiting, rendering, script updates, GUI and physics, what
// none of these explains, the graphics waits, and the CPU/GPU frame times).
// Values are smoothed by a running mean over a window that grows to N frames;
// in development builds a value 20 times its mean is logged as "Abnormal".
// A role the engine cannot fill shows "NA". F3 shows and hides it. The block
// sits in the first band from the top that no visible UI element (button,
// label, panel) crosses, so it covers no control and no text of the game's,
// and stays there while that band stays free.
//
// StartFrame / EndFrame time a stretch of the game's own per-frame work
// (shown as MU in the update line).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"
#include "zembralib/diagnostics/FrameStatsSource.h"

namespace zembra {

class FPSDisplay : public engine::Component {
 public:
  // --- scene values ---
  bool SetTargetFramerate = false;
  std::int32_t TargetFrameRate = -1;
  std::int32_t N = 100;
  bool UseFrameTiming = true;
  // Shown (true) or only measuring; F3 flips it when ToggleWithF3.
  bool Visible = true;
  bool ToggleWithF3 = true;
  // Where the figures come from (default: the engine's, made at start).
  std::shared_ptr<FrameStatsSource> source;

  // --- state ---
  static inline float updateTimeMS = -1.0f;
  float deltaTime = 0.0f;
  float fixedDeltaTime = 0.0f;
  std::int32_t n = 0;
  FrameTimingRecord frameTimings[3];
  std::unordered_map<std::string, float> values;
  std::string guiText;

  // Appends one line (see the .cpp for the formats).
  void Show(const std::string& name, float value, bool smooth = true, bool show_fps = true, const char* extra = nullptr);
  // Updates the running mean of `name` and returns it (the raw value while n < 10).
  float Smooth(const std::string& name, float value);
  void UpdateTargetFrameRate();
  // Builds the lines into guiText.
  void UpdateStats();
  // The lines appended since the last UpdateStats began (what Show wrote).
  const std::string& pendingText() const { return sb; }

  // The game's own per-frame timing: StartFrame restarts the stopwatch,
  // EndFrame (or the late update) reads its whole milliseconds.
  static void StartFrame();
  static void EndFrame();

  void Start() override;
  void FixedUpdate() override;
  void Update() override;
  void LateUpdate() override;
  void OnGUI() override;
  void OnDestroy() override;

  // Where the block was drawn last (pixels from the top of the screen): its
  // top, its height and its font size; a top of -1 before the first draw.
  struct Placement {
    float top = -1.0f;
    float height = 0.0f;
    int fontSize = 0;
  };
  const Placement& placement() const { return placement_; }

  // The text that the overlay writes for a spike, for tests.
  static constexpr const char* kAbnormalPrefix = "Abnormal ";

 private:
  // A stopwatch that can be restarted and read while running.
  struct Stopwatch {
    // Declared rather than defaulted with member initializers: clang cannot
    // use those for the optional below while this class is still incomplete.
    Stopwatch() : running(false) {}
    std::chrono::steady_clock::time_point started;
    bool running;
    void Restart() {
      started = std::chrono::steady_clock::now();
      running = true;
    }
    std::int64_t ElapsedMilliseconds() const;
  };
  static inline std::optional<Stopwatch> sw;
  static inline FPSDisplay* stopwatchOwner_ = nullptr;

  // Lines are about this many font sizes apart (the block's height, for placing it).
  static constexpr float kLineHeight = 1.2f;
  // The top of a band of blockHeight pixels, `margin` clear of every row in
  // `taken` (the visible UI's, from the top), or -1 when there is none.
  float PlaceBlock(const std::vector<std::pair<float, float>>& taken, float screenHeight, float blockHeight,
                   float margin);
  float MarkerMs(FrameMarker marker) const;
  void AppendLine(const char* text);

  bool hasMarker_[static_cast<int>(FrameMarker::Count)] = {};
  bool logAbnormal_ = false;
  float blockTop_ = -1.0f;  // the free band's top it was placed in (-1: none yet)
  Placement placement_;
  std::string sb;
};

}  // namespace zembra
