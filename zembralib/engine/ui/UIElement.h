#pragma once
// Base of the UI components (Text, Image, Button): a rectangle placed in its
// parent's rectangle, in reference pixels (see Canvas), y up.
//   parent rectangle: the nearest ancestor UIElement's rectangle, or the canvas.
//   anchor: point of the parent rectangle, 0..1 on each axis ((0.5, 0.5) centre,
//           (0.5, 1) middle of the top edge).
//   pivot:  point of this element, 0..1, that sits at anchor + offset.
//   size:   width and height; the transform's localScale x/y scales it (and the
//           offsets and sizes of everything below it) around the pivot.
// An object has one rectangle: that of its first UI element. Further elements
// on the same object (an Image and a Button, say) share it, so set the layout
// fields on the first one only.
// An element draws only under an active Canvas, on an active object.
#include "zembralib/engine/core/Component.h"
#include "zembralib/engine/core/Math.h"

namespace zembra::engine {

class Canvas;

// An axis-aligned rectangle in reference pixels.
struct UIRect {
  Vec2 min{0.0f};
  Vec2 max{0.0f};
  Vec2 size() const { return max - min; }
  Vec2 center() const { return (min + max) * 0.5f; }
  bool Contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

class UIElement : public Component {
 public:
  Vec2 anchor{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 offset{0.0f, 0.0f};
  Vec2 size{100.0f, 100.0f};
  // Whether the element takes part in hit testing (blocks the pointer).
  bool raycastTarget = true;

  // The canvas this element is under (nearest ancestor), or nullptr.
  Canvas* canvas() const;
  // The element's rectangle in its canvas, in reference pixels.
  UIRect rect() const;
  // Product of the CanvasGroup alphas from the canvas down to this object.
  float groupAlpha() const;
  // False when a CanvasGroup above disables interaction.
  bool groupInteractable() const;
  // False when a CanvasGroup above lets the pointer through.
  bool groupBlocksRaycasts() const;
};

}  // namespace zembra::engine
