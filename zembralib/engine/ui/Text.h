#pragma once
// A text label in DejaVu Sans Bold at any size. The text (UTF-8, '\n' breaks
// lines) is centred vertically in the element's rectangle and aligned left,
// centre or right horizontally; it is not clipped to the rectangle.
// By default a label does not block the pointer.
#include <string>

#include "zembralib/engine/core/Math.h"
#include "zembralib/engine/ui/UIElement.h"

namespace zembra::engine {

class Text : public UIElement {
 public:
  enum Alignment { Left, Center, Right };

  Text() { raycastTarget = false; }

  std::string text;
  float fontSize = 36.0f;  // reference pixels
  Color color{1.0f, 1.0f, 1.0f, 1.0f};
  Alignment alignment = Center;

  float GetAlpha() const { return color.a; }
  void SetAlpha(float alpha) { color.a = alpha; }
};

}  // namespace zembra::engine
