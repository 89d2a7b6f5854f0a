/*
 * Walks each canvas's object tree to produce a flat list of enabled elements with their rectangle,
 * alpha and tint, and uses that one list for both drawing and hit testing. Drawing reads it
 * forwards and Raycast backwards, so the element drawn last is hit first. ProcessPointer builds on
 * Raycast to turn presses and releases into button clicks, remembering the held button between
 * frames. Layout is recomputed on every walk, so changes made between calls show up at once.
 */
#include "zembralib/engine/ui/UISystem.h"

#include <algorithm>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/UIElement.h"
#include "zembralib/engine/ui/UILayout.h"

namespace zembra::engine {

namespace {

// One UI element with everything the walk down from its canvas learned.
struct Visited {
  const UIElement* element;
  const Canvas* canvas;
  UIRect rect;  // reference pixels
  Vec2 uiScale;
  float alpha;
  Color tint;
  bool blocksRaycasts;
};

struct WalkState {
  UIFrame frame;
  float alpha = 1.0f;
  Color tint{1.0f};
  bool blocksRaycasts = true;
};

// The state is taken by value, so what an object adds applies to its own subtree and not to its
// siblings. Parents are listed before their children, which puts children in front.
void Walk(const GameObject& object, const Canvas& canvas, WalkState state, bool isCanvasObject,
          std::vector<Visited>& out) {
  // An inactive object hides its whole subtree, while a disabled element further down drops only
  // itself.
  if (!object.activeSelf()) return;
  for (const CanvasGroup* g : object.GetComponents<CanvasGroup>()) {
    if (!g->enabled()) continue;
    state.alpha *= g->alpha;
    state.blocksRaycasts = state.blocksRaycasts && g->blocksRaycasts;
  }
  // Tints multiply down the tree, so a button also colours the labels and images below it.
  if (const Button* b = object.GetComponent<Button>(); b && b->enabled()) state.tint *= b->currentTint();

  // Elements on the canvas's own object skip placement and fill the whole canvas.
  const UIElement* layout = isCanvasObject ? nullptr : object.GetComponent<UIElement>();
  if (layout) state.frame = PlaceIn(state.frame, *layout, OwnScale(object));
  for (const UIElement* e : object.GetComponents<UIElement>()) {
    if (!e->enabled()) continue;
    out.push_back({e, &canvas, state.frame.rect, state.frame.scale, state.alpha, state.tint, state.blocksRaycasts});
  }
  for (const auto& child : object.children()) {
    if (child->GetComponent<Canvas>()) continue;  // a nested canvas is a canvas of its own
    Walk(*child, canvas, state, false, out);
  }
}

std::vector<Visited> Collect(const Canvas& canvas) {
  std::vector<Visited> out;
  WalkState state;
  state.frame.rect.max = canvas.size();
  Walk(canvas.gameObject(), canvas, state, true, out);
  return out;
}

}  // namespace

UISystem::UISystem() {
  if (Engine::HasCurrent()) {
    engine_ = &Engine::Current();
    // The callback captures this, so the destructor has to remove it before the object goes away.
    engine_->input().SetPointerOverUiTest(
        [this](int pointerId, Vec2 position) { return IsPointerOverUI(pointerId, position); });
  }
}

UISystem::~UISystem() {
  if (engine_) engine_->input().SetPointerOverUiTest(nullptr);
}

UISystem& UISystem::Get() { return Engine::Current().GetOrAddSystem<UISystem>(); }

void UISystem::Register(Canvas& canvas) {
  if (std::find(canvases_.begin(), canvases_.end(), &canvas) == canvases_.end()) canvases_.push_back(&canvas);
}

void UISystem::Unregister(Canvas& canvas) { std::erase(canvases_, &canvas); }

std::vector<Canvas*> UISystem::SortedCanvases() const {
  std::vector<Canvas*> sorted;
  for (Canvas* c : canvases_)
    if (c->isActiveAndEnabled()) sorted.push_back(c);
  // The stable sort keeps canvases with equal sortingOrder in the order they were registered.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  return sorted;
}

UIElement* UISystem::Raycast(Vec2 screenPosition) const {
  const auto canvases = SortedCanvases();
  for (auto c = canvases.rbegin(); c != canvases.rend(); ++c) {
    // Element rectangles are in reference pixels, so the screen point is converted: at scale
    // factor 2, screen x 300 is tested as 150.
    const Vec2 p = screenPosition / (*c)->scaleFactor();
    const auto visited = Collect(**c);
    for (auto v = visited.rbegin(); v != visited.rend(); ++v) {
      if (v->element->raycastTarget && v->blocksRaycasts && v->rect.Contains(p))
        return const_cast<UIElement*>(v->element);
    }
  }
  return nullptr;
}

bool UISystem::IsPointerOverUI(int pointerId, Vec2 screenPosition) const {
  if (pointerId != -1 && pointerId != 0) return false;
  return Raycast(screenPosition) != nullptr;
}

namespace {

// The button that takes a hit on element: one on its object or an ancestor's, below the canvas.
Button* ButtonOf(UIElement* element) {
  if (!element) return nullptr;
  GameObject* o = &element->gameObject();
  while (o) {
    // A disabled button is passed over and the climb goes on, but an enabled one that is not
    // interactable still takes the hit, so a button behind it in the hierarchy does not click.
    if (Button* b = o->GetComponent<Button>(); b && b->enabled()) return b;
    if (o->GetComponent<Canvas>()) return nullptr;
    Transform* parent = o->transform().parent();
    o = parent ? &parent->gameObject() : nullptr;
  }
  return nullptr;
}

}  // namespace

void UISystem::ProcessPointer() {
  if (!engine_) return;
  const long frame = engine_->clock().frameCount;
  // Several canvases may call this in one frame; without the check, later calls would handle the
  // same press or release again.
  if (frame == processedFrame_) return;
  processedFrame_ = frame;

  const Input& input = engine_->input();
  const Vec2 at = input.pointerPosition();
  Button* held = pressed_.get();
  // A button that was hidden or disabled while held loses the press, so the later release does not
  // click it.
  if (held && !held->isActiveAndEnabled()) {
    held->pressed_ = false;
    pressed_.reset();
    held = nullptr;
  }
  if (input.pointerDown(0)) {
    // A new press replaces one that is still held, so at most one button is tracked as pressed.
    if (held) held->pressed_ = false;
    pressed_.reset();
    held = nullptr;
    if (Button* b = ButtonOf(Raycast(at)); b && b->IsInteractable()) {
      b->pressed_ = true;
      pressed_ = b->handle<Button>();
      held = b;
    }
  }
  // Sees the value of held set just above, so a press and release reported in the same frame still
  // click.
  if (input.pointerUp(0) && held) {
    // Must be cleared before the Raycast below, since OwnScale applies pressedScale for as long as
    // the button is pressed.
    held->pressed_ = false;
    pressed_.reset();
    // Pressing changes the button's size; test the release against its normal size.
    if (ButtonOf(Raycast(at)) == held && held->IsInteractable()) held->onClick.Invoke();
  }
}

void UISystem::ForEachDrawable(const std::function<void(const Drawable&)>& visit) const {
  for (const Canvas* c : SortedCanvases()) {
    const float scale = c->scaleFactor();
    for (const Visited& v : Collect(*c)) {
      // The rectangle is converted to screen pixels here, while uiScale stays a separate factor
      // without the canvas scale.
      Drawable d{v.element, v.canvas, v.rect.min * scale, v.rect.max * scale, scale, v.uiScale, v.alpha, v.tint};
      visit(d);
    }
  }
}

}  // namespace zembra::engine
