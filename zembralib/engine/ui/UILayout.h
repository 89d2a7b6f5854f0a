#pragma once
// Where UI objects sit: each object's rectangle (that of its first UIElement)
// and the scale its subtree is drawn at, in reference pixels of its canvas.
#include "zembralib/engine/ui/UIElement.h"

namespace zembra::engine {

class GameObject;

struct UIFrame {
  UIRect rect;
  Vec2 scale{1.0f, 1.0f};
};

// The frame a UI object gives its children; an object without a UI element
// passes its parent's frame on. The canvas object's frame is the whole canvas.
UIFrame LayoutFrameOf(const GameObject& object);
// The frame of an element with the given layout, inside parentFrame.
UIFrame PlaceIn(const UIFrame& parentFrame, const UIElement& layout, Vec2 ownScale);
// The scale an object applies to its subtree: localScale x/y, times the
// pressed scale of a Button on it while pressed.
Vec2 OwnScale(const GameObject& object);

}  // namespace zembra::engine
