/*
 * Works out where a UI object sits and what its enclosing groups allow, by climbing the transform
 * parents on every call with nothing cached. Frames are resolved from the canvas down:
 * LayoutFrameOf recurses to the top, then PlaceIn fits each element into its parent's frame. The
 * group queries climb the same chain and combine the enabled groups they meet.
 */
#include "zembralib/engine/ui/UIElement.h"

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/UILayout.h"

namespace zembra::engine {

namespace {

// Calls f with each CanvasGroup from this object up to (and including) its canvas's object.
template <class F>
void ForEachGroupUp(const GameObject& object, F&& f) {
  const GameObject* o = &object;
  while (o) {
    for (CanvasGroup* g : o->GetComponents<CanvasGroup>())
      if (g->enabled()) f(*g);
    // Tested after the groups, so those on the canvas's own object count while those above it do
    // not.
    if (o->GetComponent<Canvas>()) break;
    const Transform* parent = o->transform().parent();
    o = parent ? &parent->gameObject() : nullptr;
  }
}

}  // namespace

Vec2 OwnScale(const GameObject& object) {
  Vec2 s{object.transform().localScale.x, object.transform().localScale.y};
  if (const Button* b = object.GetComponent<Button>(); b && b->isPressed()) s *= b->pressedScale;
  return s;
}

UIFrame PlaceIn(const UIFrame& parent, const UIElement& e, Vec2 ownScale) {
  const Vec2 scale = parent.scale * ownScale;
  // The offset uses the parent's scale only, so an object's own scale grows it around its pivot
  // without moving it. With a parent from 0 to 800 at scale 2, anchor 0.5, offset 10, size 100,
  // pivot 0.5 and own scale 0.5, the point is 400 + 20 = 420 and the extent 100, giving 370 to
  // 470.
  const Vec2 at = parent.rect.min + e.anchor * parent.rect.size() + e.offset * parent.scale;
  const Vec2 extent = e.size * scale;
  UIFrame f;
  f.rect.min = at - e.pivot * extent;
  f.rect.max = at + (Vec2(1.0f) - e.pivot) * extent;
  f.scale = scale;
  return f;
}

UIFrame LayoutFrameOf(const GameObject& object) {
  // A canvas ends the recursion with scale 1, ignoring its own transform and anything above it.
  if (const Canvas* c = object.GetComponent<Canvas>()) {
    UIFrame f;
    f.rect.max = c->size();
    return f;
  }
  UIFrame parent;
  if (const Transform* p = object.transform().parent()) {
    parent = LayoutFrameOf(p->gameObject());
  } else {
    // With no canvas above, the topmost object is laid out against the screen size.
    parent.rect.max = Engine::Current().platform().ScreenSize();
  }
  if (const UIElement* e = object.GetComponent<UIElement>()) return PlaceIn(parent, *e, OwnScale(object));
  return parent;
}

Canvas* UIElement::canvas() const {
  const GameObject* o = &gameObject();
  while (o) {
    if (Canvas* c = o->GetComponent<Canvas>()) return c;
    const Transform* parent = o->transform().parent();
    o = parent ? &parent->gameObject() : nullptr;
  }
  return nullptr;
}

UIRect UIElement::rect() const { return LayoutFrameOf(gameObject()).rect; }

float UIElement::groupAlpha() const {
  float a = 1.0f;
  ForEachGroupUp(gameObject(), [&](const CanvasGroup& g) { a *= g.alpha; });
  return a;
}

bool UIElement::groupInteractable() const {
  bool ok = true;
  ForEachGroupUp(gameObject(), [&](const CanvasGroup& g) { ok = ok && g.interactable; });
  return ok;
}

bool UIElement::groupBlocksRaycasts() const {
  bool ok = true;
  ForEachGroupUp(gameObject(), [&](const CanvasGroup& g) { ok = ok && g.blocksRaycasts; });
  return ok;
}

}  // namespace zembra::engine
