/*
 * Passes immediate-mode labels to the installed sink, and keeps a running height so that
 * LayoutLabel stacks labels down the screen, restarting when the engine's frame count changes.
 */
#include "zembralib/engine/ui/GUI.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/ui/GuiSink.h"

namespace zembra::engine {

namespace {
GuiSink* g_sink = nullptr;
long g_layoutFrame = -1;
float g_layoutY = 0.0f;
}  // namespace

void SetGuiSink(GuiSink* sink) { g_sink = sink; }
GuiSink* CurrentGuiSink() { return g_sink; }

void GUI::Label(Vec2 topLeft, const std::string& text, int fontSize, Color color) {
  if (g_sink && !text.empty()) g_sink->DrawLabel(topLeft, text, std::max(fontSize, 1), color);
}

void GUI::LayoutLabel(const std::string& text, int fontSize, Color color) {
  const long frame = Engine::HasCurrent() ? Engine::Current().clock().frameCount : 0;
  if (frame != g_layoutFrame) {
    g_layoutFrame = frame;
    g_layoutY = 0.0f;
  }
  const Vec2 at{4.0f, 4.0f + g_layoutY};
  if (g_sink && !text.empty()) {
    g_layoutY += g_sink->DrawLabel(at, text, std::max(fontSize, 1), color);
  } else {
    // With no sink, or for empty text, the height is estimated so that later labels still move
    // down: two lines at size 10 add 2 * 10 * 1.2 = 24 pixels, and empty text takes one line.
    const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
    g_layoutY += static_cast<float>(lines) * static_cast<float>(fontSize) * 1.2f;
  }
}

}  // namespace zembra::engine
