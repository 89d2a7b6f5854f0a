/*
 * Reads the engine's last frame timings and the renderer's GPU timers on demand and hands them out
 * as whole nanoseconds per marker or as per-frame CPU/GPU records. Marker reads are stateless,
 * while CaptureFrameTimings fills a two-entry history that GetLatestTimings copies from, so
 * nothing comes back until a capture has run with an engine present. Without an engine the queries
 * fall back to zero, false or -1.
 */
#include "zembralib/diagnostics/EngineFrameStats.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/render/GlRenderer.h"

namespace zembra {

namespace {

// Negative times count as zero and the rest round to the nearest nanosecond: 16.5 ms gives
// 16500000.
std::int64_t Nanoseconds(double ms) { return static_cast<std::int64_t>(std::llround(std::max(ms, 0.0) * 1e6)); }

bool Windowed() { return engine::Engine::HasCurrent() && !engine::Engine::Current().platform().IsHeadless(); }

}  // namespace

bool EngineFrameStats::HasMarker(FrameMarker marker) const {
  switch (marker) {
    case FrameMarker::Gfx: return Windowed();
    case FrameMarker::Gfx2: return engine::GlRenderer::Current() != nullptr;
    case FrameMarker::Count: return false;
    default: return engine::Engine::HasCurrent();
  }
}

std::int64_t EngineFrameStats::MarkerNanoseconds(FrameMarker marker) const {
  if (!engine::Engine::HasCurrent()) return 0;
  const engine::FrameTimings& t = engine::Engine::Current().lastFrameTimings();
  switch (marker) {
    case FrameMarker::Wait: return Nanoseconds(t.waitMs);
    case FrameMarker::PlayerLoop: return Nanoseconds(t.frameMs);
    case FrameMarker::Gfx: return Nanoseconds(t.swapMs);
    case FrameMarker::Gfx2: {
      const engine::GlRenderer* renderer = engine::GlRenderer::Current();
      // A GPU idle time that has no value reads as 0, so 0 here can mean "not measured" even while
      // HasMarker returns true.
      return renderer ? Nanoseconds(renderer->gpuFrameTimes().idleBeforeMs.value_or(0.0)) : 0;
    }
    case FrameMarker::Gui: return Nanoseconds(t.guiMs);
    case FrameMarker::FrameRender: return Nanoseconds(t.renderMs);
    case FrameMarker::Update: return Nanoseconds(t.updateMs);
    case FrameMarker::LateUpdate: return Nanoseconds(t.lateUpdateMs);
    case FrameMarker::FixedUpdate: return Nanoseconds(t.fixedUpdateMs);
    case FrameMarker::Physics: return Nanoseconds(t.physicsMs);
    case FrameMarker::Count: break;
  }
  return 0;
}

bool EngineFrameStats::HasGpuFrameTime() const {
  const engine::GlRenderer* renderer = engine::GlRenderer::Current();
  return renderer && renderer->gpuFrameTimes().supported;
}

void EngineFrameStats::CaptureFrameTimings() {
  if (!engine::Engine::HasCurrent()) return;
  const engine::FrameTimings& t = engine::Engine::Current().lastFrameTimings();
  FrameTimingRecord record;
  // A 16.6 ms frame that waited 10.0 ms records 6.6 ms.
  record.cpuFrameTime = std::max(t.frameMs - t.waitMs, 0.0);
  if (const engine::GlRenderer* renderer = engine::GlRenderer::Current())
    record.gpuFrameTime = renderer->gpuFrameTimes().frameMs.value_or(0.0);
  // SDL reports adaptive vsync as -1; without the clamp the unsigned cast would turn it into
  // 4294967295.
  record.syncInterval = static_cast<std::uint32_t>(std::max(VSyncCount(), 0));
  // The older entry must be moved first, since index 0 always holds the newest record.
  history_[1] = history_[0];
  history_[0] = record;
  // Stops at 2, the size of history_, which keeps GetLatestTimings within the array.
  captured_ = std::min(captured_ + 1, 2);
}

int EngineFrameStats::GetLatestTimings(int count, FrameTimingRecord* out) {
  const int n = std::min(count, captured_);
  for (int i = 0; i < n; ++i) out[i] = history_[i];
  return n;
}

int EngineFrameStats::TargetFrameRate() const {
  return engine::Engine::HasCurrent() ? engine::Application::targetFrameRate() : -1;
}

void EngineFrameStats::SetTargetFrameRate(int fps) {
  if (engine::Engine::HasCurrent()) engine::Application::SetTargetFrameRate(fps);
}

int EngineFrameStats::VSyncCount() const {
  if (!Windowed() || !SDL_GL_GetCurrentContext()) return 0;
  return SDL_GL_GetSwapInterval();
}

int EngineFrameStats::VSyncsPerSecond() const {
  if (!Windowed()) return 0;
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  SDL_DisplayMode mode{};
  // With no current GL window, or when SDL fails to find its display, the first display is used.
  const int display = window ? std::max(SDL_GetWindowDisplayIndex(window), 0) : 0;
  if (SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

}  // namespace zembra
