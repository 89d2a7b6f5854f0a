#pragma once
// Where immediate-mode GUI calls go: the UI's GL drawer installs itself while
// it can draw; with none (headless) the calls are dropped.
#include <string>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class GuiSink {
 public:
  virtual ~GuiSink() = default;
  // Draws now, top-left at topLeft (pixels from the top-left); returns the height drawn.
  virtual float DrawLabel(Vec2 topLeft, const std::string& text, int fontSize, Color color) = 0;
};

void SetGuiSink(GuiSink* sink);
GuiSink* CurrentGuiSink();

}  // namespace zembra::engine
