#pragma once
// Immediate-mode text labels, for OnGUI: each call draws for this frame only,
// in screen pixels (origin top-left, y down, as immediate-mode GUIs do).
// Headless, the calls do nothing.
#include <string>

#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class GUI {
 public:
  // Draws text (lines split at '\n') with its top-left corner at position.
  static void Label(Vec2 topLeft, const std::string& text, int fontSize, Color color = {1, 1, 1, 1});
  // Draws text as automatic layout does: one label below the previous one
  // in this frame, starting at the top-left corner of the screen.
  static void LayoutLabel(const std::string& text, int fontSize, Color color = {1, 1, 1, 1});
};

}  // namespace zembra::engine
