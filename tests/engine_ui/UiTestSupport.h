#pragma once
// A headless engine with a scriptable pointer, and a small scene builder.
#include <functional>
#include <memory>
#include <vector>

#include "zembralib/engine/core/Engine.h"
#include "zembralib/engine/core/GameObject.h"
#include "zembralib/engine/input/Input.h"
#include "zembralib/engine/platform/headless/HeadlessPlatform.h"
#include "zembralib/engine/ui/Button.h"
#include "zembralib/engine/ui/Canvas.h"
#include "zembralib/engine/ui/CanvasGroup.h"
#include "zembralib/engine/ui/Image.h"
#include "zembralib/engine/ui/Text.h"
#include "zembralib/engine/EngineAlias.h"

namespace uitest {

// Headless platform whose pointer is driven frame by frame by the test.
class PointerPlatform : public engine::HeadlessPlatform {
 public:
  using HeadlessPlatform::HeadlessPlatform;
  void PollEvents(engine::Engine& engine) override {
    HeadlessPlatform::PollEvents(engine);
    auto actions = std::move(next_);
    next_.clear();
    for (auto& a : actions) a(engine.input());
  }
  // Applied during the next frame's event polling.
  void Next(std::function<void(engine::Input&)> action) { next_.push_back(std::move(action)); }
  void Press(engine::Vec2 at) { Next([at](engine::Input& in) { in.PressPointer(at); }); }
  void Release(engine::Vec2 at) { Next([at](engine::Input& in) { in.ReleasePointer(at); }); }
  void Move(engine::Vec2 at) { Next([at](engine::Input& in) { in.MovePointer(at); }); }

 private:
  std::vector<std::function<void(engine::Input&)>> next_;
};

// Counts the taps a game would take: the pointer went down, not over UI.
class TapCounter : public engine::Component {
 public:
  int taps = 0;
  int uiPresses = 0;
  void Update() override {
    if (!engine::Input::GetMouseButtonDown(0)) return;
    if (engine::Input::IsPointerOverUI()) {
      ++uiPresses;
    } else {
      ++taps;
    }
  }
};

struct UiFixture {
  explicit UiFixture(engine::Vec2 screen = {540.0f, 960.0f}) {
    auto p = std::make_unique<PointerPlatform>(screen);
    platform = p.get();
    engine = std::make_unique<engine::Engine>(std::move(p));
    engine->Start();
  }

  engine::GameObject& MakeCanvas(int sortingOrder = 0) {
    auto& go = engine::GameObject::Create("Canvas");
    go.AddComponent<engine::Canvas>().sortingOrder = sortingOrder;
    return go;
  }

  // A 100 x 60 button with an image, centred at offset from the canvas centre.
  engine::Button& MakeButton(engine::GameObject& canvas, engine::Vec2 offset, int* clicks) {
    auto& go = engine::GameObject::Create("Button", &canvas.transform());
    auto& image = go.AddComponent<engine::Image>();
    image.size = {100.0f, 60.0f};
    image.offset = offset;
    auto& button = go.AddComponent<engine::Button>();
    if (clicks) button.AddListener([clicks] { ++*clicks; });
    return button;
  }

  // A press at `at` on one frame and a release at `releaseAt` on the next.
  void Click(engine::Vec2 at, engine::Vec2 releaseAt) {
    platform->Press(at);
    engine->Step();
    platform->Release(releaseAt);
    engine->Step();
  }
  void Click(engine::Vec2 at) { Click(at, at); }

  PointerPlatform* platform;
  std::unique_ptr<engine::Engine> engine;
};

}  // namespace uitest
