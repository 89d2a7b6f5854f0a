#include "zembralib/diagnostics/FPSDisplay.h"

#include <algorithm>
#include <utility>
#include <vector>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "zembralib/engine/core/Application.h"
#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/Log.h"
#include "zembralib/engine/core/Time.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/ui/GUI.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "zembralib/engine/ui/UISystem.h"
#include "zembralib/diagnostics/EngineFrameStats.h"

namespace zembra {

namespace {

// Shortest text that reads back as the same float (as the log shows values).
std::string FloatText(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// A whole number, halves away from zero.
long Whole(float value) { return std::isfinite(value) ? std::lround(value) : 0; }

}  // namespace

std::int64_t FPSDisplay::Stopwatch::ElapsedMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

void FPSDisplay::StartFrame() {
  if (sw) sw->Restart();
}

void FPSDisplay::EndFrame() {
  if (sw && sw->running) updateTimeMS = static_cast<float>(sw->ElapsedMilliseconds());
}

void FPSDisplay::Start() {
  sw.emplace();
  stopwatchOwner_ = this;
  if (!source) source = std::make_shared<EngineFrameStats>();
  if (SetTargetFramerate) UpdateTargetFrameRate();
  values.clear();
  sb.reserve(1024);
  for (int m = 0; m < static_cast<int>(FrameMarker::Count); ++m) hasMarker_[m] = source->HasMarker(FrameMarker(m));
  logAbnormal_ = engine::Application::isDevelopmentBuild() || engine::Application::isEditor();
}

void FPSDisplay::OnDestroy() {
  if (stopwatchOwner_ == this) {
    sw.reset();
    stopwatchOwner_ = nullptr;
  }
}

void FPSDisplay::UpdateTargetFrameRate() {
  if (source) source->SetTargetFrameRate(TargetFrameRate);
}

void FPSDisplay::FixedUpdate() { fixedDeltaTime = engine::Time::fixedDeltaTime(); }

void FPSDisplay::Update() {
  if (ToggleWithF3 && engine::Input::GetKeyDown(engine::Key::F3)) Visible = !Visible;
  deltaTime = engine::Time::unscaledDeltaTime();
  if (!Visible) return;  // hidden: nothing to build
  if (UseFrameTiming) source->CaptureFrameTimings();
  UpdateStats();
}

void FPSDisplay::LateUpdate() {
  if (sw && sw->running) updateTimeMS = static_cast<float>(sw->ElapsedMilliseconds());
}

namespace {

// Whether a UI element draws something this frame (a control, a label, a
// panel): the overlay must leave it uncovered.
bool Shows(const engine::UISystem::Drawable& d) {
  if (d.alpha <= 0.01f || d.screenMax.x <= d.screenMin.x || d.screenMax.y <= d.screenMin.y) return false;
  if (const auto* text = dynamic_cast<const engine::Text*>(d.element)) return !text->text.empty() && text->color.a > 0.01f;
  if (const auto* image = dynamic_cast<const engine::Image*>(d.element)) return image->color.a > 0.01f;
  return true;
}

}  // namespace

float FPSDisplay::PlaceBlock(const std::vector<std::pair<float, float>>& taken, float screenHeight, float blockHeight,
                             float margin) {
  auto freeAt = [&](float top) {
    if (top < 0.0f || top + blockHeight > screenHeight) return false;
    for (const auto& [from, to] : taken)
      if (from < top + blockHeight + margin && to > top - margin) return false;
    return true;
  };
  // Where it was, while that stays free: the block does not hop around as
  // the UI animates.
  if (blockTop_ >= 0.0f && freeAt(blockTop_)) return blockTop_;
  std::vector<float> candidates = {margin};
  for (const auto& [from, to] : taken) candidates.push_back(to + margin);
  std::sort(candidates.begin(), candidates.end());
  for (const float top : candidates)
    if (freeAt(top)) return blockTop_ = top;
  return -1.0f;
}

void FPSDisplay::OnGUI() {
  if (!Visible || guiText.empty()) return;
  const auto screen = engine::Engine::Current().platform().ScreenSize();
  // A 35th of the height, but never so big that the longest line (about 52
  // characters, "DeltaTime: … target: …, vsync:…") runs off a portrait window.
  int fontSize = std::max(8, std::min(static_cast<int>(screen.y) / 35, static_cast<int>(screen.x) / 34));
  const auto lines = static_cast<float>(std::count(guiText.begin(), guiText.end(), '\n') + (guiText.back() != '\n'));
  // Against the left edge, in the first band from the top that no visible UI
  // element crosses, so it hides no control and never runs over the game's
  // own labels; up to a third smaller where no band is tall enough, and at
  // the top-left corner when none is free at all. The rows the UI takes are
  // counted from the top of the screen (y down).
  std::vector<std::pair<float, float>> taken;
  if (engine::Engine::Current().GetSystem<engine::UISystem>() != nullptr) {
    engine::UISystem::Get().ForEachDrawable([&](const engine::UISystem::Drawable& d) {
      if (Shows(d)) taken.emplace_back(screen.y - d.screenMax.y, screen.y - d.screenMin.y);
    });
  }
  float top = -1.0f;
  for (int size = fontSize; top < 0.0f && size >= 8 && size * 3 >= fontSize * 2; --size) {
    top = PlaceBlock(taken, screen.y, lines * static_cast<float>(size) * kLineHeight, 4.0f);
    if (top >= 0.0f) fontSize = size;
  }
  if (top < 0.0f) {
    blockTop_ = -1.0f;
    top = 4.0f;
  }
  // A dark copy just below and to the right, so the white text reads over a
  // bright sky and the bricks too (the same glyphs, tinted: no second rasterising).
  const float shadow = std::max(1.0f, static_cast<float>(fontSize) / 14.0f);
  placement_ = {top, lines * static_cast<float>(fontSize) * kLineHeight + shadow, fontSize};
  engine::GUI::Label({4.0f + shadow, top + shadow}, guiText, fontSize, {0.0f, 0.0f, 0.0f, 0.8f});
  engine::GUI::Label({4.0f, top}, guiText, fontSize);
}

float FPSDisplay::Smooth(const std::string& name, float value) {
  auto it = values.find(name);
  float mean = it != values.end() ? it->second : value;
  if (logAbnormal_ && value > 1.0f && n == N && value > 20.0f * mean)
    engine::Log::Info(kAbnormalPrefix + name + ": " + FloatText(value) + " where mean is " + FloatText(mean));
  const float window = static_cast<float>(n);
  mean = value / window + (mean - mean / window);
  if (it != values.end()) {
    it->second = mean;
  } else {
    values.emplace(name, mean);
  }
  return n < 10 ? value : mean;
}

void FPSDisplay::AppendLine(const char* text) {
  sb += text;
  sb += '\n';
}

void FPSDisplay::Show(const std::string& name, float value, bool smooth, bool show_fps, const char* extra) {
  if (smooth) value = Smooth(name, value);
  char line[320];
  if (value < 1.0f || !show_fps) {
    std::snprintf(line, sizeof line, "%s: %.1f %s", name.c_str(), value, extra ? extra : "");
  } else {
    std::snprintf(line, sizeof line, "%s: %.1f ms (%ld fps) %s", name.c_str(), value, Whole(1000.0f / value),
                  extra ? extra : "");
  }
  AppendLine(line);
}

float FPSDisplay::MarkerMs(FrameMarker marker) const {
  return static_cast<float>(static_cast<double>(source->MarkerNanoseconds(marker)) / 1000000.0);
}

void FPSDisplay::UpdateStats() {
  if (!source) return;
  // The window grows to N, and follows N when it is lowered. A window below
  // one frame would divide by zero.
  const std::int32_t limit = N < 1 ? 1 : N;
  if (n < limit) {
    ++n;
  } else if (n > limit) {
    n = limit;
  }
  auto has = [this](FrameMarker m) { return hasMarker_[static_cast<int>(m)]; };

  sb.clear();
  char extra[160];
  std::snprintf(extra, sizeof extra, "target: %d, vsync:%d|%u|%d", source->TargetFrameRate(), source->VSyncCount(),
                static_cast<unsigned>(frameTimings[0].syncInterval), source->VSyncsPerSecond());
  Show("DeltaTime", deltaTime * 1000.0f, true, true, extra);
  Show("FixedDeltaT", fixedDeltaTime * 1000.0f, true, true);

  // R: the part of the main loop that none of the measured parts explains.
  float remainder = 0.0f;
  if (has(FrameMarker::PlayerLoop)) {
    remainder = MarkerMs(FrameMarker::PlayerLoop);
    Show("*PlayerLoop", remainder, true, true);
  } else {
    AppendLine("*PlayerLoop: NA");
  }
  auto part = [&](FrameMarker marker, const char* label) {
    if (!has(marker)) {
      sb += label;
      sb += ": NA\n";
      return;
    }
    const float t = MarkerMs(marker);
    Show(label, t, true, false);
    remainder -= t;
  };
  part(FrameMarker::Wait, "   *Wait");
  part(FrameMarker::FrameRender, "   *FrameRender");

  std::optional<float> u, lu, fu, mu;
  if (has(FrameMarker::Update)) remainder -= *(u = Smooth("Update_U", MarkerMs(FrameMarker::Update)));
  if (has(FrameMarker::LateUpdate)) remainder -= *(lu = Smooth("Update_LU", MarkerMs(FrameMarker::LateUpdate)));
  if (has(FrameMarker::FixedUpdate)) remainder -= *(fu = Smooth("Update_FU", MarkerMs(FrameMarker::FixedUpdate)));
  if (updateTimeMS >= 0.0f) mu = Smooth("Update_manual", updateTimeMS);
  if (u && lu && fu) {
    char muText[32] = "";
    if (mu) std::snprintf(muText, sizeof muText, "%.1f", *mu);
    std::snprintf(extra, sizeof extra, "(U: %.1f, FU: %.1f, LU: %.1f, MU: %s)", *u, *fu, *lu, muText);
    Show("   *Update", *u + *lu + *fu, false, false, extra);
  } else {
    AppendLine("   *Update: NA");
  }
  part(FrameMarker::Gui, "   *IMGUI");
  part(FrameMarker::Physics, "   *Physics");
  Show("   *UNEXPLAINED", remainder, true, false);

  auto wait = [&](FrameMarker marker, const char* label) {
    if (!has(marker)) {
      sb += label;
      sb += ": NA\n";
      return;
    }
    Show(label, MarkerMs(marker), true, true);
  };
  wait(FrameMarker::Gfx, "*Gfx");
  wait(FrameMarker::Gfx2, "*Gfx2");

  if (UseFrameTiming) {
    const int got = source->GetLatestTimings(2, frameTimings);
    if (got < 1) frameTimings[0] = FrameTimingRecord{};
    if (source->HasGpuFrameTime()) {
      Show("GPU Frame", static_cast<float>(frameTimings[0].gpuFrameTime), true, true);
    } else {
      AppendLine("GPU Frame: NA");
    }
    Show("CPU Frame", static_cast<float>(frameTimings[0].cpuFrameTime), true, true);
  }
  guiText = sb;
}

}  // namespace zembra
